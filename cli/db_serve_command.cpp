// `kt7301 db serve`: the options checked, the role checked, then the server
// runs until SIGINT, SIGTERM or SIGHUP. The page and its HTTP side live in
// production/db/web/.
#include "cli/db_command.h"
#include "cli/exit_codes.h"

#include "production/db/line_connection.h"
#include "production/db/role_privileges.h"
#include "production/db/web/access_token.h"
#include "production/db/web/line_server.h"

#include "process/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

namespace kt::cli {
namespace {

namespace web = production::db::web;

struct Address {
    std::string host;
    int port = 0;
};

// "HOST:PORT" or "[IPv6]:PORT"; port 0 takes any free port.
std::optional<Address> parseListen(const std::string& text) {
    Address address;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos)
            return std::nullopt;
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return std::nullopt;
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), address.port);
    if (address.host.empty() || portText.empty() || ec != std::errc() ||
        end != portText.data() + portText.size() || address.port < 0 || address.port > 65535)
        return std::nullopt;
    return address;
}

std::string urlHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

int runDbServe(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    const auto address = parseListen(options.listen);
    if (!address) {
        err << "kt7301 db serve: --listen " << options.listen
            << ": not ADDRESS:PORT (e.g. 127.0.0.1:8301 or [::1]:8301)\n";
        return ExitUsage;
    }
    const bool loopback = web::isLoopbackAddress(address->host);
    if (!loopback && options.tokenFile.empty() && !options.insecureListen) {
        err << "kt7301 db serve: " << address->host
            << " is reachable from other machines; give --token FILE (or put a reverse proxy "
               "with authentication in front and listen on 127.0.0.1), or --insecure-listen "
               "to serve the line's record to anyone who can reach this port\n";
        return ExitUsage;
    }

    web::LineServerOptions serverOptions;
    serverOptions.conninfo = production::db::lineConninfo(options.db).value_or("");
    serverOptions.host = address->host;
    serverOptions.port = address->port;
    serverOptions.summary.quietAfter = std::chrono::minutes(options.quietAfterMinutes);
    serverOptions.refreshSeconds = options.refreshSeconds;
    if (!options.tokenFile.empty()) {
        std::string error;
        serverOptions.token = web::readAccessToken(options.tokenFile, error);
        if (!serverOptions.token) {
            err << "kt7301 db serve: --token: " << error << "\n";
            return ExitUsage;
        }
    }

    std::mutex errMutex;
    auto log = [&](const std::string& message) {
        std::lock_guard lock(errMutex);
        err << "kt7301 db serve: " << message << std::endl;
    };

    std::unique_ptr<web::LineServer> server;
    try {
        auto connection =
            web::connectForPage(serverOptions.conninfo, serverOptions.statementTimeout);
        const auto privileges = production::db::writePrivileges(*connection);
        if (!privileges.empty()) {
            std::string list;
            for (const auto& p : privileges)
                list += (list.empty() ? "" : ", ") + p;
            if (!options.allowWriteRole) {
                err << "kt7301 db serve: refusing to serve: the database role can change the "
                       "line's record ("
                    << list
                    << "). Connect as a role that may only read (see GRANT in the manual), or "
                       "give --allow-write-role\n";
                return ExitCannotOpen;
            }
            err << "kt7301 db serve: WARNING: THE DATABASE ROLE CAN CHANGE THE LINE'S RECORD ("
                << list
                << "). The page only reads, but a fault in it would not be stopped by the "
                   "database. Use a role that may only SELECT.\n";
        }
        server = std::make_unique<web::LineServer>(serverOptions, log);
    } catch (const std::exception& e) {
        err << "kt7301 db serve: " << e.what() << "\n";
        return ExitCannotOpen;
    }
    std::string error;
    if (!server->bind(error)) {
        err << "kt7301 db serve: " << error << "\n";
        return ExitCannotOpen;
    }
    if (!loopback && !serverOptions.token)
        err << "kt7301 db serve: WARNING: serving without a token on " << address->host
            << ": anyone who reaches this port sees the line's record\n";
    out << "serving the line's page on http://" << urlHost(address->host) << ":" << server->port()
        << "/" << std::endl;

    // The stop signals of both programs (SIGHUP too: a closed terminal or a
    // supervisor's stop ends the page like SIGTERM) mark their pipe; one thread
    // watches it and stops the server, which then ends through its normal path.
    const StopSignals* stop = StopSignals::installed();
    int serverEnded[2];
    if (::pipe2(serverEnded, O_CLOEXEC) != 0) {
        err << "kt7301 db serve: cannot create a pipe\n";
        return ExitCannotOpen;
    }
    std::thread stopper([&] {
        pollfd waits[2] = {{stop ? stop->fd() : -1, POLLIN, 0}, {serverEnded[0], POLLIN, 0}};
        while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
        }
        if (waits[0].revents != 0)
            server->stop();
    });
    const bool served = server->run();
    (void)!::write(serverEnded[1], "", 1);
    stopper.join();
    ::close(serverEnded[0]);
    ::close(serverEnded[1]);
    if (const int signal = stop ? stop->received() : 0; signal != 0)
        return StopSignals::exitCode(signal); // main then dies by the signal
    if (!served) {
        err << "kt7301 db serve: the listening socket failed; stopped\n";
        return ExitCannotOpen;
    }
    return ExitSuccess;
}

} // namespace kt::cli
