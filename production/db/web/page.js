// The line's page: draws the summary and the last boards. Served, it reads
// api/summary and api/boards every few seconds; saved as one file, it draws
// the data embedded in it once. Every value from the database reaches the
// page as text (textContent, setAttribute), never as markup.
'use strict';

(function () {
  const SVG = 'http://www.w3.org/2000/svg';
  const embeddedNode = document.getElementById('line-data');
  const embedded = embeddedNode ? JSON.parse(embeddedNode.textContent) : null;
  const refreshSeconds = Number(document.body.dataset.refreshSeconds) || 0;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function svgElement(tag, attributes, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, String(value));
    if (text !== undefined) node.textContent = String(text);
    return node;
  }

  function cell(row, text, className) {
    row.appendChild(element('td', className, text === null || text === undefined ? '–' : text));
  }

  function percent(part, whole) {
    return whole > 0 ? (100 * part / whole).toFixed(1) + ' %' : '–';
  }

  function replaceRows(table, rows) {
    const body = table.tBodies[0];
    body.replaceChildren(...rows);
  }

  function drawStations(stations) {
    const rows = stations.map((s) => {
      const row = element('tr', s.quiet ? 'quiet' : '');
      row.dataset.station = s.station;
      cell(row, s.station, 'station');
      cell(row, s.last.time, 'last-time');
      cell(row, s.last.id_sys, 'last-id-sys number');
      cell(row, s.last.board, 'last-board');
      cell(row, s.last.passed ? 'passed' : 'failed (exit ' + s.last.exit_code + ')',
           'last-result ' + (s.last.passed ? 'passed' : 'failed'));
      cell(row, s.today, 'today number');
      cell(row, s.last_hour, 'last-hour number');
      const fp = s.first_pass_today;
      cell(row, fp.boards > 0 ? percent(fp.passed, fp.boards) + ' (' + fp.passed + '/' + fp.boards + ')' : '–',
           'first-pass number');
      cell(row, s.quiet ? 'quiet for ' + s.idle_minutes + ' min' : 'running', 'state');
      return row;
    });
    replaceRows(document.getElementById('stations'), rows);
    document.getElementById('no-stations').hidden = stations.length > 0;
  }

  // A bar chart: one group of stacked bars per item, a label under each.
  // `parts` lists the stacked values of an item from the bottom up.
  function barChart(containerId, items, options) {
    const width = 640, height = 220, left = 40, bottom = 36, top = 12;
    const chartHeight = height - bottom - top;
    const max = options.max || Math.max(1, ...items.map((i) => i.parts.reduce((a, p) => a + p.value, 0)));
    const svg = svgElement('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img' });
    svg.appendChild(svgElement('title', {}, options.title));
    svg.appendChild(svgElement('line', { class: 'axis', x1: left, y1: top + chartHeight, x2: width, y2: top + chartHeight }));
    svg.appendChild(svgElement('text', { x: left - 4, y: top + 8, 'text-anchor': 'end' }, options.maxLabel || max));
    svg.appendChild(svgElement('text', { x: left - 4, y: top + chartHeight, 'text-anchor': 'end' }, '0'));
    const slot = items.length > 0 ? (width - left) / items.length : 0;
    const labelEvery = Math.max(1, Math.ceil(items.length / 12));
    items.forEach((item, index) => {
      const x = left + index * slot + slot * 0.15;
      let y = top + chartHeight;
      const group = svgElement('g', { class: 'item' });
      group.appendChild(svgElement('title', {}, item.tip));
      for (const part of item.parts) {
        const h = chartHeight * part.value / max;
        y -= h;
        group.appendChild(svgElement('rect', { class: part.className, x: x, y: y, width: slot * 0.7, height: h }));
      }
      if (item.valueLabel !== undefined)
        group.appendChild(svgElement('text', { x: x + slot * 0.35, y: Math.max(top + 8, y - 3), 'text-anchor': 'middle' }, item.valueLabel));
      if (index % labelEvery === 0)
        group.appendChild(svgElement('text', { x: x + slot * 0.35, y: height - bottom + 14, 'text-anchor': 'middle' }, item.label));
      svg.appendChild(group);
    });
    if (items.length === 0)
      svg.appendChild(svgElement('text', { x: width / 2, y: height / 2, 'text-anchor': 'middle' }, 'nothing yet'));
    document.getElementById(containerId).replaceChildren(svg);
  }

  function yieldItem(label, passed, boards) {
    const value = boards > 0 ? 100 * passed / boards : 0;
    return {
      label: label,
      tip: label + ': ' + percent(passed, boards) + ' first-pass yield (' + passed + ' of ' + boards + ')',
      valueLabel: boards > 0 ? Math.round(value) + '%' : '',
      parts: [{ value: value, className: 'bar-yield' }],
    };
  }

  function drawCharts(summary) {
    barChart('chart-hours', summary.boards_per_hour.map((h) => ({
      label: h.hour,
      tip: h.start + ': ' + h.boards + ' boards, ' + h.passed + ' passed',
      parts: [{ value: h.passed, className: 'bar-passed' },
              { value: h.boards - h.passed, className: 'bar-failed' }],
    })), { title: 'Boards per hour, last 24 hours' });
    barChart('chart-yield-days', summary.yield_by_day.map((d) => yieldItem(d.day.slice(5), d.first_pass_passed, d.first_pass)),
             { title: 'First-pass yield per day', max: 100, maxLabel: '100%' });
    barChart('chart-yield-stations', summary.stations.map((s) => yieldItem(s.station, s.first_pass_today.passed, s.first_pass_today.boards)),
             { title: 'First-pass yield per station, today', max: 100, maxLabel: '100%' });
    barChart('chart-failures', summary.failures.map((f) => ({
      label: f.cause,
      tip: f.cause + ': ' + f.boards + ' boards',
      valueLabel: f.boards,
      parts: [{ value: f.boards, className: 'bar-failed' }],
    })), { title: 'Failures by cause, last 24 hours' });
  }

  function drawBoards(boards) {
    const rows = boards.map((b) => {
      const row = element('tr', b.passed ? '' : 'failed-board');
      cell(row, b.time, 'time');
      cell(row, b.station, 'station');
      cell(row, b.operation, 'operation');
      cell(row, b.id_sys, 'id-sys number');
      cell(row, b.board, 'board');
      cell(row, (b.passed ? 'passed' : 'failed (exit ' + b.exit_code + ')') + (b.reprogram ? ', reprogrammed' : ''),
           'result ' + (b.passed ? 'passed' : 'failed'));
      const why = b.mismatches.length > 0 ? 'differs: ' + b.mismatches.join(', ') : b.error;
      cell(row, why, 'why');
      cell(row, b.job_name, 'job');
      return row;
    });
    replaceRows(document.getElementById('boards'), rows);
  }

  function searchParams() {
    const form = document.getElementById('search');
    const params = new URLSearchParams();
    for (const name of ['id_sys', 'board', 'station']) {
      const value = form.elements[name].value.trim();
      if (value !== '') params.set(name, value);
    }
    return params;
  }

  function setStatus(text, stale) {
    const status = document.getElementById('status');
    status.textContent = text;
    status.classList.toggle('stale', stale);
  }

  // The saved file: everything is in it already; the search filters what it holds.
  function showEmbedded() {
    drawStations(embedded.summary.stations);
    drawCharts(embedded.summary);
    const filter = () => {
      const params = searchParams();
      drawBoards(embedded.boards.boards.filter((b) =>
        (!params.has('id_sys') || String(b.id_sys) === params.get('id_sys')) &&
        (!params.has('board') || b.board === params.get('board')) &&
        (!params.has('station') || b.station === params.get('station'))));
    };
    filter();
    setStatus('As of ' + embedded.summary.generated_at + ' (saved report)', false);
    const form = document.getElementById('search');
    form.addEventListener('submit', (event) => { event.preventDefault(); filter(); });
    form.addEventListener('reset', () => setTimeout(filter, 0));
  }

  async function fetchJson(path) {
    const response = await fetch(path, { cache: 'no-store', credentials: 'same-origin' });
    if (!response.ok) {
      let reason = response.status + ' ' + response.statusText;
      try { reason = (await response.json()).error || reason; } catch (e) { /* not JSON */ }
      throw new Error(reason);
    }
    return response.json();
  }

  let lastGood = null;
  let busy = false;

  async function refresh() {
    if (busy) return;
    busy = true;
    try {
      const query = searchParams().toString();
      const [summary, boards] = await Promise.all([
        fetchJson('api/summary'),
        fetchJson('api/boards' + (query ? '?' + query : '')),
      ]);
      drawStations(summary.stations);
      drawCharts(summary);
      drawBoards(boards.boards);
      lastGood = summary.generated_at;
      setStatus('As of ' + summary.generated_at + ', refreshed every ' + refreshSeconds + ' s', false);
    } catch (error) {
      setStatus('NOT UPDATED' + (lastGood ? ' since ' + lastGood : '') + ': ' + error.message, true);
    } finally {
      busy = false;
    }
  }

  function showLive() {
    const form = document.getElementById('search');
    form.addEventListener('submit', (event) => { event.preventDefault(); refresh(); });
    form.addEventListener('reset', () => setTimeout(refresh, 0));
    refresh();
    if (refreshSeconds > 0) setInterval(refresh, refreshSeconds * 1000);
  }

  if (embedded) showEmbedded(); else showLive();
})();
