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
  // The server's files, by origin and path only: a page opened as
  // http://user:token@host/ has the credentials in its own address, and fetch
  // refuses any address that carries them. The browser sends the
  // Authorization it used for the page with same-origin requests.
  const base = location.origin + location.pathname.replace(/[^/]*$/, '');
  const FONT = 12; // px, the charts' text (CSS: svg text)
  const STATE_ORDER = { 'trouble': 0, 'quiet': 1, 'never seen': 2, 'running': 3 };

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

  function cell(row, label, text, className) {
    const td = element('td', className, text === null || text === undefined ? '–' : text);
    td.dataset.label = label;
    row.appendChild(td);
    return td;
  }

  // A name that may be long: cut to the cell's width, whole in its title.
  function nameCell(row, label, text, className) {
    const td = element('td', className);
    td.dataset.label = label;
    if (text === null || text === undefined) {
      td.textContent = '–';
    } else {
      const span = element('span', 'elided', text);
      td.title = String(text);
      td.appendChild(span);
    }
    row.appendChild(td);
    return td;
  }

  function percent(part, whole) {
    return whole > 0 ? (100 * part / whole).toFixed(1) + ' %' : '–';
  }

  function stateClass(state) {
    return state.replace(' ', '-');
  }

  // Under the trouble threshold: shown in red however few the boards (the
  // station's state needs enough of them; a colour does not).
  function lowYield(part, whole, rules) {
    return Boolean(rules) && whole > 0 && 100 * part < rules.first_pass_yield_below * whole;
  }

  function why(s) {
    if (s.state === 'trouble') return s.trouble;
    if (s.state === 'quiet') return 'no board for ' + s.idle_minutes + ' min';
    if (s.state === 'never seen') return 'no board programmed yet';
    return '';
  }

  function drawTotals(summary) {
    const line = summary.line || {};
    const fp = line.first_pass_today || { boards: 0, passed: 0 };
    const rules = summary.trouble_rules;
    const cards = [
      ['stations-trouble', line.trouble || 0, 'stations in trouble', line.trouble > 0 ? 'bad' : ''],
      ['stations-quiet', line.quiet || 0, 'quiet', line.quiet > 0 ? 'warn' : ''],
      ['stations-running', line.running || 0, 'running', ''],
      ['stations-never', line.never_seen || 0, 'never seen', ''],
      ['boards-today', line.today || 0, 'boards today', ''],
      ['passed-today', line.passed_today || 0, 'passed today', ''],
      ['first-pass-today', fp.boards > 0 ? percent(fp.passed, fp.boards) : '–',
       'first-pass yield today' + (fp.boards > 0 ? ' (' + fp.passed + '/' + fp.boards + ')' : ''),
       lowYield(fp.passed, fp.boards, rules) ? 'bad' : ''],
      ['last-hour', line.last_hour || 0, 'boards in the last hour', ''],
      ['refused-today', line.refused_today || 0, 'refused scans today (already passed)', ''],
    ];
    document.getElementById('totals').replaceChildren(...cards.map(([id, value, label, mood]) => {
      const card = element('div', 'total ' + mood);
      card.dataset.total = id;
      card.appendChild(element('div', 'value', value));
      card.appendChild(element('div', 'label', label));
      return card;
    }));
    const notShown = document.getElementById('not-shown');
    const more = summary.stations_not_shown || 0;
    notShown.hidden = more <= 0;
    notShown.textContent = more > 0
      ? more + (more === 1 ? ' more station is' : ' more stations are') + ' not shown: the page lists ' +
        summary.stations.length + ', those in trouble first. The totals above count every station.'
      : '';
  }

  function drawStations(summary) {
    const rules = summary.trouble_rules;
    // The server sends them in this order already; a saved page of an older
    // server may not.
    const stations = summary.stations.slice().sort((a, b) =>
      (STATE_ORDER[a.state] ?? 9) - (STATE_ORDER[b.state] ?? 9));
    const rows = stations.map((s) => {
      const row = element('tr', stateClass(s.state));
      row.dataset.station = s.station;
      const state = cell(row, 'State', '', 'state');
      state.appendChild(element('span', 'badge ' + stateClass(s.state), s.state));
      nameCell(row, 'Station', s.station, 'station');
      cell(row, 'Why', why(s), 'why');
      const last = s.last;
      cell(row, 'Last result', last ? (last.passed ? 'passed' : 'failed (exit ' + last.exit_code + ')') : null,
           'last-result ' + (last ? (last.passed ? 'passed' : 'failed') : ''));
      cell(row, 'Today', s.today, 'today number');
      cell(row, 'Last hour', s.last_hour, 'last-hour number');
      const fp = s.first_pass_today;
      cell(row, 'First pass today', fp.boards > 0 ? percent(fp.passed, fp.boards) + ' (' + fp.passed + '/' + fp.boards + ')' : '–',
           'first-pass number' + (lowYield(fp.passed, fp.boards, rules) ? ' low' : ''));
      cell(row, 'Last board', last ? last.time : null, 'last-time');
      cell(row, 'ID sys', last ? last.id_sys : null, 'last-id-sys number');
      nameCell(row, 'Barcode', last ? last.board : null, 'last-board');
      return row;
    });
    document.getElementById('stations').tBodies[0].replaceChildren(...rows);
    document.getElementById('no-stations').hidden = stations.length > 0;
  }

  // Text width as the browser draws it, to place and cut labels.
  let measureSvg = null;
  function textWidth(text, className) {
    if (!measureSvg) {
      measureSvg = svgElement('svg', { width: 1, height: 1, 'aria-hidden': 'true' });
      measureSvg.style.position = 'absolute';
      measureSvg.style.visibility = 'hidden';
      document.body.appendChild(measureSvg);
    }
    const node = svgElement('text', className ? { class: className } : {}, text);
    measureSvg.appendChild(node);
    const width = node.getComputedTextLength();
    node.remove();
    return width;
  }

  // `text` cut with an ellipsis to at most `width` pixels.
  function fitted(text, width) {
    if (textWidth(text) <= width) return text;
    let low = 0, high = text.length;
    while (low < high) {
      const mid = Math.ceil((low + high) / 2);
      if (textWidth(text.slice(0, mid) + '…') <= width) low = mid; else high = mid - 1;
    }
    return text.slice(0, low) + '…';
  }

  function newChart(containerId, height, title) {
    const container = document.getElementById(containerId);
    const width = Math.max(200, Math.floor(container.clientWidth));
    const svg = svgElement('svg', { width: width, height: height, viewBox: '0 0 ' + width + ' ' + height, role: 'img' });
    svg.appendChild(svgElement('title', {}, title));
    container.replaceChildren(svg);
    return { svg, width, height };
  }

  function emptyChart(chart, text) {
    chart.svg.appendChild(svgElement('text', { class: 'empty-chart', x: chart.width / 2, y: chart.height / 2, 'text-anchor': 'middle' }, text));
  }

  // Stacked vertical bars, one per item, oldest left. Labels under the bars
  // as many as fit without touching; the last item's label always shows.
  function columnChart(containerId, items, options) {
    const chart = newChart(containerId, 210, options.title);
    const { svg, width, height } = chart;
    const left = 44, right = 8, top = 16, bottom = 24;
    const plotHeight = height - top - bottom;
    if (items.every((i) => i.parts.every((p) => p.value === 0)) && options.emptyText) {
      emptyChart(chart, options.emptyText);
      return;
    }
    const max = options.max || Math.max(1, ...items.map((i) => i.parts.reduce((a, p) => a + p.value, 0)));
    const slot = (width - left - right) / Math.max(1, items.length);
    svg.appendChild(svgElement('line', { class: 'axis', x1: left, y1: top + plotHeight, x2: width - right, y2: top + plotHeight }));
    svg.appendChild(svgElement('text', { class: 'y-label', x: left - 6, y: top + 4, 'text-anchor': 'end' }, options.maxLabel || max));
    // Its baseline on the axis: clear of the labels under the bars.
    svg.appendChild(svgElement('text', { class: 'y-label', x: left - 6, y: top + plotHeight, 'text-anchor': 'end' }, '0'));
    const labelWidth = Math.max(...items.map((i) => textWidth(i.label)), textWidth(options.lastLabel || '')) + 8;
    const every = Math.max(1, Math.ceil(labelWidth / slot));
    const last = items.length - 1;
    const valueFits = items.every((i) => i.valueLabel === undefined || textWidth(i.valueLabel) + 4 <= slot);
    items.forEach((item, index) => {
      const x = left + index * slot + slot * 0.15;
      const barWidth = slot * 0.7;
      let y = top + plotHeight;
      const group = svgElement('g', { class: 'item' });
      group.appendChild(svgElement('title', {}, item.tip));
      for (const part of item.parts) {
        const h = plotHeight * part.value / max;
        y -= h;
        group.appendChild(svgElement('rect', { class: part.className, x: x, y: y, width: barWidth, height: h }));
      }
      if (valueFits && item.valueLabel !== undefined && item.valueLabel !== '')
        group.appendChild(svgElement('text', { class: 'value-label', x: x + barWidth / 2, y: Math.max(top - 2, y - 4), 'text-anchor': 'middle' }, item.valueLabel));
      const isLast = index === last;
      // Regular labels stop short of the last one, which is always drawn.
      if (isLast || (index % every === 0 && last - index >= every)) {
        const text = isLast && options.lastLabel ? options.lastLabel : item.label;
        group.appendChild(svgElement('text', { class: 'x-label' + (isLast && options.lastLabel ? ' now' : ''),
          x: Math.min(x + barWidth / 2, width - right - textWidth(text) / 2), y: top + plotHeight + 17, 'text-anchor': 'middle' }, text));
      }
      svg.appendChild(group);
    });
  }

  // Horizontal bars, one row per item, a name left and its value right: as
  // many rows as `maxRows`, then one line that sums up the rest.
  function rowChart(containerId, items, options) {
    const rowHeight = 22, top = 4;
    const shown = items.slice(0, options.maxRows);
    const rest = items.length - shown.length;
    const height = top + Math.max(1, shown.length) * rowHeight + (rest > 0 ? rowHeight : 0) + 6;
    const chart = newChart(containerId, items.length === 0 ? 120 : height, options.title);
    const { svg, width } = chart;
    if (items.length === 0) {
      emptyChart(chart, options.emptyText);
      return;
    }
    const valueWidth = Math.max(...shown.map((i) => textWidth(i.valueLabel))) + 8;
    const nameWidth = Math.min(Math.max(...shown.map((i) => textWidth(i.label))) + 8, Math.floor(width * 0.38));
    const barLeft = nameWidth + 4, barRight = width - valueWidth - 4;
    const barSpan = Math.max(10, barRight - barLeft);
    if (options.limit !== undefined) {
      const lx = barLeft + barSpan * options.limit / options.max;
      svg.appendChild(svgElement('line', { class: 'limit', x1: lx, y1: top, x2: lx, y2: top + shown.length * rowHeight }));
    }
    shown.forEach((item, index) => {
      const y = top + index * rowHeight;
      const group = svgElement('g', { class: 'item' });
      group.appendChild(svgElement('title', {}, item.tip));
      group.appendChild(svgElement('text', { class: 'row-label', x: nameWidth, y: y + 15, 'text-anchor': 'end' }, fitted(item.label, nameWidth - 6)));
      group.appendChild(svgElement('rect', { class: item.className, x: barLeft, y: y + 4, width: Math.max(1, barSpan * item.value / options.max), height: rowHeight - 8 }));
      group.appendChild(svgElement('text', { class: 'value-label', x: width - valueWidth + 4, y: y + 15 }, item.valueLabel));
      svg.appendChild(group);
    });
    if (rest > 0)
      svg.appendChild(svgElement('text', { class: 'more', x: 4, y: top + shown.length * rowHeight + 15 }, fitted(options.restText(rest, items.slice(shown.length)), width - 8)));
  }

  function drawCharts(summary) {
    const rules = summary.trouble_rules;
    const hours = summary.boards_per_hour;
    columnChart('chart-hours', hours.map((h) => ({
      label: h.hour,
      tip: h.start + ': ' + h.boards + ' boards, ' + h.passed + ' passed',
      parts: [{ value: h.passed, className: 'bar-passed' },
              { value: h.boards - h.passed, className: 'bar-failed' }],
    })), { title: 'Boards per hour, last 24 hours', lastLabel: 'now', emptyText: 'No boards in the last 24 hours' });
    columnChart('chart-yield-days', summary.yield_by_day.map((d) => ({
      label: d.day.slice(5),
      tip: d.day + ': ' + percent(d.first_pass_passed, d.first_pass) + ' first-pass yield (' + d.first_pass_passed + ' of ' + d.first_pass + ')',
      valueLabel: d.first_pass > 0 ? Math.round(100 * d.first_pass_passed / d.first_pass) + '%' : '',
      parts: [{ value: d.first_pass > 0 ? 100 * d.first_pass_passed / d.first_pass : 0, className: 'bar-yield' }],
    })), { title: 'First-pass yield per day', max: 100, maxLabel: '100%', lastLabel: 'today', emptyText: 'No boards in these days' });

    const measured = summary.stations.filter((s) => s.first_pass_today.boards > 0).map((s) => {
      const fp = s.first_pass_today;
      return { s, fp, value: 100 * fp.passed / fp.boards };
    }).sort((a, b) => a.value - b.value || a.s.station.localeCompare(b.s.station));
    rowChart('chart-yield-stations', measured.map(({ s, fp, value }) => ({
      label: s.station,
      tip: s.station + ': ' + percent(fp.passed, fp.boards) + ' first-pass yield today (' + fp.passed + ' of ' + fp.boards + ')',
      value: value,
      valueLabel: percent(fp.passed, fp.boards) + ' (' + fp.passed + '/' + fp.boards + ')',
      className: lowYield(fp.passed, fp.boards, rules) ? 'bar-failed' : 'bar-yield',
    })), {
      title: 'First-pass yield per station today', max: 100, maxRows: 12,
      limit: rules ? rules.first_pass_yield_below : undefined,
      emptyText: 'No boards today',
      restText: (n, rest) => n + ' more station' + (n === 1 ? '' : 's') + ', all at ' +
        Math.floor(Math.min(...rest.map((r) => r.value))) + ' % or more',
    });

    const causes = summary.failures;
    const maxCause = Math.max(1, ...causes.map((f) => f.boards));
    rowChart('chart-failures', causes.map((f) => ({
      label: f.cause,
      tip: f.cause + ': ' + f.boards + ' boards',
      value: f.boards,
      valueLabel: String(f.boards),
      className: f.cause.startsWith('refused') ? 'bar-refused' : 'bar-failed',
    })), {
      title: 'Failures by cause, last 24 hours', max: maxCause, maxRows: 8,
      emptyText: 'No failures in the last 24 hours',
      restText: (n, rest) => n + ' more cause' + (n === 1 ? '' : 's') + ', ' +
        rest.reduce((a, r) => a + r.value, 0) + ' boards',
    });
  }

  function boardResult(b) {
    if (b.refused) return 'refused: already passed';
    return (b.passed ? 'passed' : 'failed (exit ' + b.exit_code + ')') + (b.reprogram ? ', reprogrammed' : '');
  }

  function drawBoards(boards) {
    const rows = boards.map((b) => {
      const row = element('tr', b.refused ? 'refused-board' : b.passed ? '' : 'failed-board');
      cell(row, 'Time', b.time, 'time');
      nameCell(row, 'Station', b.station, 'station');
      cell(row, 'Operation', b.operation, 'operation');
      cell(row, 'ID sys', b.id_sys, 'id-sys number');
      nameCell(row, 'Barcode', b.board, 'board');
      cell(row, 'Result', boardResult(b), 'result ' + (b.refused ? 'refused' : b.passed ? 'passed' : 'failed'));
      const reason = b.mismatches.length > 0 ? 'differs: ' + b.mismatches.join(', ') : b.error;
      cell(row, 'Why', reason, 'why');
      nameCell(row, 'Job', b.job_name, 'job');
      return row;
    });
    document.getElementById('boards').tBodies[0].replaceChildren(...rows);
    document.getElementById('no-boards').hidden = boards.length > 0;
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

  let shown = null;
  function drawSummary(summary) {
    shown = summary;
    drawTotals(summary);
    drawStations(summary);
    drawCharts(summary);
  }

  // The charts are drawn at their real size: again as soon as it changes
  // (a resize observer runs before the next paint, so no frame shows a chart
  // of the old size).
  const resized = new ResizeObserver((entries) => {
    if (!shown) return;
    const changed = entries.some((e) => {
      const svg = e.target.querySelector('svg');
      return !svg || Math.abs(Number(svg.getAttribute('width')) - Math.max(200, Math.floor(e.target.clientWidth))) >= 1;
    });
    if (changed) drawCharts(shown);
  });
  for (const chart of document.querySelectorAll('.chart')) resized.observe(chart);

  // The saved file: everything is in it already; the search filters what it holds.
  function showEmbedded() {
    drawSummary(embedded.summary);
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
    const response = await fetch(base + path, { cache: 'no-store', credentials: 'same-origin' });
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
      drawSummary(summary);
      drawBoards(boards.boards);
      if (summary.stale_seconds !== undefined) {
        // The server could not read the database and sent the last summary it had.
        setStatus('NOT UPDATED for ' + summary.stale_seconds + ' s: ' + (summary.database_problem || 'the database does not answer') +
                  '. Showing the line as of ' + summary.generated_at, true);
      } else {
        lastGood = summary.generated_at;
        setStatus('As of ' + summary.generated_at + ', refreshed every ' + refreshSeconds + ' s', false);
      }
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
