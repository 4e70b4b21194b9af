#include "production/db/web/access_token.h"

#include "production/file_writes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <arpa/inet.h>

#include <cctype>
#include <vector>

namespace kt::production::db::web {
namespace {

constexpr std::size_t kMinimumTokenLength = 16;
constexpr std::size_t kMaximumTokenLength = 1024;

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4 * kMaximumTokenLength)
        return std::nullopt;
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    const int written =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (written < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(written);
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && length > 0; ++it)
        --length;
    return std::string(reinterpret_cast<const char*>(out.data()), length);
}

bool startsWithWord(std::string_view header, std::string_view word, std::string_view& rest) {
    if (header.size() <= word.size() || header[word.size()] != ' ')
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != word[i])
            return false;
    rest = header.substr(word.size() + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    return true;
}

} // namespace

std::optional<std::string> readAccessToken(const std::string& path, std::string& error) {
    // A FIFO or a device in its place is refused at once rather than waited on.
    const auto text = readRegularFile(path, "the token file", 64 * 1024, error);
    if (!text)
        return std::nullopt;
    std::string token = text->substr(0, text->find('\n'));
    while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
        token.pop_back();
    if (token.size() < kMinimumTokenLength || token.size() > kMaximumTokenLength) {
        error = "the token in " + path + " must be " + std::to_string(kMinimumTokenLength) +
                " to " + std::to_string(kMaximumTokenLength) + " characters long";
        return std::nullopt;
    }
    for (const char c : token) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == ':') {
            error = "the token in " + path + " holds a space, a colon or a control character";
            return std::nullopt;
        }
    }
    return token;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    // The length is no secret worth hiding; the content is.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool authorizes(std::string_view header, std::string_view token) {
    std::string_view credentials;
    if (startsWithWord(header, "bearer", credentials))
        return equalInConstantTime(credentials, token);
    if (startsWithWord(header, "basic", credentials)) {
        const auto decoded = decodeBase64(credentials);
        if (!decoded)
            return false;
        const auto colon = decoded->find(':');
        return colon != std::string::npos &&
               equalInConstantTime(std::string_view(*decoded).substr(colon + 1), token);
    }
    return false;
}

bool isLoopbackAddress(const std::string& host) {
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

} // namespace kt::production::db::web
