// `kt7301 db serve`: the options checked, the role checked, then the server
// runs until SIGINT, SIGTERM or SIGHUP. The page and its HTTP side live in
// production/db/web/.
#include "cli/db_command.h"
#include "cli/exit_codes.h"

#include "production/db/line_connection.h"
#include "production/db/role_privileges.h"
#include "production/db/web/access_token.h"
#include "production/db/web/line_server.h"
#include "production/file_writes.h"

#include "process/stop_signals.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <iostream>
#include <mutex>
#include <optional>

namespace kt::cli {
namespace {

namespace web = production::db::web;

// PEM files and token files are small; anything larger is a mistake.
constexpr std::size_t kMaxPemBytes = 1024 * 1024;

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

// The certificate and key, both or neither. False with the reason in `error`.
bool readTls(const DbCommandOptions& options, std::optional<web::HttpServer::Tls>& tls,
             std::string& error) {
    if (options.tlsCertificate.empty() && options.tlsKey.empty())
        return true;
    if (options.tlsCertificate.empty() || options.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    const auto certificate = production::readRegularFile(
        options.tlsCertificate, "the certificate file", kMaxPemBytes, error);
    const auto key = certificate ? production::readRegularFile(options.tlsKey, "the key file",
                                                               kMaxPemBytes, error)
                                 : std::nullopt;
    if (!key)
        return false;
    tls = web::HttpServer::Tls{*certificate, *key};
    return true;
}

// Everything the command line says about the server; nothing on a usage
// error, said on `err`.
std::optional<web::LineServerOptions>
optionsFromCommandLine(const DbCommandOptions& options, const Address& address, std::ostream& err) {
    web::LineServerOptions server;
    server.conninfo = production::db::lineConninfo(options.db).value_or("");
    server.host = address.host;
    server.port = address.port;
    server.summary = summaryOptionsOf(options);
    server.refreshSeconds = options.refreshSeconds;
    server.http.connectionsPerAddress = options.connectionsPerAddress;
    std::string error;
    if (!options.tokenFile.empty()) {
        server.token = web::readAccessToken(options.tokenFile, error);
        if (!server.token) {
            err << "kt7301 db serve: --token: " << error << "\n";
            return std::nullopt;
        }
    }
    if (!readTls(options, server.tls, error)) {
        err << "kt7301 db serve: " << error << "\n";
        return std::nullopt;
    }
    return server;
}

// Refuses a role that can change the record, unless allowed; then warns.
bool roleAcceptable(pqxx::connection& connection, bool allowWriteRole, std::ostream& err) {
    const auto privileges = production::db::writePrivileges(connection);
    if (privileges.empty())
        return true;
    std::string list;
    for (const auto& p : privileges)
        list += (list.empty() ? "" : ", ") + p;
    if (!allowWriteRole) {
        err << "kt7301 db serve: refusing to serve: the database role can change the line's "
               "record ("
            << list
            << "). Connect as a role that may only read (see GRANT in the manual), or give "
               "--allow-write-role\n";
        return false;
    }
    err << "kt7301 db serve: WARNING: THE DATABASE ROLE CAN CHANGE THE LINE'S RECORD (" << list
        << "). The page only reads, but a fault in it would not be stopped by the database. "
           "Use a role that may only SELECT.\n";
    return true;
}

// What other machines can see, said loudly where the operator looks.
void warnAboutExposure(const web::LineServerOptions& server, std::ostream& err) {
    if (web::isLoopbackAddress(server.host))
        return;
    if (!server.token)
        err << "kt7301 db serve: WARNING: serving without a token on " << server.host
            << ": anyone who reaches this port sees the line's record\n";
    else if (!server.tls)
        err << "kt7301 db serve: WARNING: THE ACCESS TOKEN TRAVELS IN CLEAR on " << server.host
            << ": anyone on the network path can read it and then the line's record. Give "
               "--tls-cert and --tls-key, or put a reverse proxy with HTTPS in front\n";
}

// The role checked, the server built and listening; nothing after saying why on `err`.
std::unique_ptr<web::LineServer> startServer(const web::LineServerOptions& serverOptions,
                                             bool allowWriteRole, web::LineServer::Log log,
                                             std::ostream& err, int& exitCode) {
    exitCode = ExitCannotOpen;
    std::unique_ptr<web::LineServer> server;
    try {
        auto connection =
            web::connectForPage(serverOptions.conninfo, serverOptions.statementTimeout);
        auto bounded = connection->bound("checking the role's privileges");
        if (!roleAcceptable(connection->get(), allowWriteRole, err))
            return nullptr;
        server = std::make_unique<web::LineServer>(serverOptions, std::move(log));
    } catch (const std::exception& e) {
        err << "kt7301 db serve: " << e.what() << "\n";
        return nullptr;
    }
    std::string error;
    if (!server->start(error)) {
        err << "kt7301 db serve: " << error << "\n";
        return nullptr;
    }
    exitCode = ExitSuccess;
    return server;
}

} // namespace

int runDbServe(const DbCommandOptions& options, std::ostream& out, std::ostream& err) {
    const auto address = parseListen(options.listen);
    if (!address) {
        err << "kt7301 db serve: --listen " << options.listen
            << ": not ADDRESS:PORT (e.g. 127.0.0.1:8301 or [::1]:8301)\n";
        return ExitUsage;
    }
    if (!web::isLoopbackAddress(address->host) && options.tokenFile.empty() &&
        !options.insecureListen) {
        err << "kt7301 db serve: " << address->host
            << " is reachable from other machines; give --token FILE (or put a reverse proxy "
               "with authentication in front and listen on 127.0.0.1), or --insecure-listen "
               "to serve the line's record to anyone who can reach this port\n";
        return ExitUsage;
    }
    const auto chosen = optionsFromCommandLine(options, *address, err);
    if (!chosen)
        return ExitUsage;

    std::mutex errMutex;
    auto log = [&](const std::string& message) {
        std::lock_guard lock(errMutex);
        err << "kt7301 db serve: " << message << std::endl;
    };
    int exitCode = ExitSuccess;
    auto server = startServer(*chosen, options.allowWriteRole, log, err, exitCode);
    if (!server)
        return exitCode;
    warnAboutExposure(*chosen, err);
    out << "serving the line's page on " << (chosen->tls ? "https" : "http") << "://"
        << urlHost(address->host) << ":" << server->port() << "/" << std::endl;

    // The stop signals of both programs (SIGHUP too: a closed terminal or a
    // supervisor's stop ends the page like SIGTERM) mark their pipe; the
    // server's own threads serve until then. main then dies by the signal.
    const process::StopSignals* stop = process::StopSignals::installed();
    pollfd signalled{stop ? stop->fd() : -1, POLLIN, 0};
    while (::poll(&signalled, 1, -1) < 0 && errno == EINTR) {
    }
    server->stop();
    return stop ? process::StopSignals::exitCode(stop->received()) : ExitSuccess;
}

} // namespace kt::cli
