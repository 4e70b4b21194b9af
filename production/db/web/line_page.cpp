#include "production/db/web/line_page.h"

#include "production/db/web/web_assets.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace kt::production::db::web {
namespace {

void replaceOnce(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto at = text.find(placeholder);
    if (at == std::string::npos)
        throw std::logic_error("page template lacks " + std::string(placeholder));
    text.replace(at, placeholder.size(), value);
}

// The CSP source for an inline element: 'sha256-<base64 of its text>'.
std::string sha256Source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
    const int written = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(written)) + "'";
}

} // namespace

const char* livePageSecurityPolicy() {
    return "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
           "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string livePage(int refreshSeconds) {
    std::string page(pageTemplate());
    replaceOnce(page, "<!--CSP-->", "");
    replaceOnce(page, "<!--STYLE-->", R"(<link rel="stylesheet" href="page.css">)");
    replaceOnce(page, "@REFRESH@", std::to_string(refreshSeconds));
    replaceOnce(page, "<!--DATA-->", "");
    replaceOnce(page, "<!--SCRIPT-->", R"(<script src="page.js"></script>)");
    return page;
}

std::string jsonForHtml(const nlohmann::json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // Inside JSON these characters only occur in strings, where \u escapes
    // mean the same character to JSON.parse.
    for (const char c : text) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

std::string selfContainedPage(const nlohmann::json& summary, const nlohmann::json& boards) {
    const std::string_view script = pageScript();
    const std::string_view style = pageStyle();
    std::string page(pageTemplate());
    replaceOnce(page, "<!--CSP-->",
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "script-src " + sha256Source(script) + "; style-src " + sha256Source(style) +
                    "; base-uri 'none'; form-action 'none'\">");
    replaceOnce(page, "<!--STYLE-->", "<style>" + std::string(style) + "</style>");
    replaceOnce(page, "@REFRESH@", "0");
    replaceOnce(page, "<!--DATA-->",
                "<script id=\"line-data\" type=\"application/json\">" +
                    jsonForHtml({{"summary", summary}, {"boards", boards}}) + "</script>");
    replaceOnce(page, "<!--SCRIPT-->", "<script>" + std::string(script) + "</script>");
    return page;
}

} // namespace kt::production::db::web
