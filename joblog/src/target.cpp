// The job log's target as the user wrote it: which database it names, or why it names none, and
// the target and the database's messages as they may be shown, without a password.
//
// libpq quotes what it was given in its errors ("invalid URI ... \"postgresql://op:secret@...\""),
// so every text the job log hands out is masked against the passwords of its target, as written
// and as decoded, and against anything written the way a password is written in an address or
// in key=value words.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "joblog/job_log.h"

namespace korvel::joblog {

namespace {

constexpr const char kMask[] = "***";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The length of a "postgresql://" or "postgres://" prefix at the start of `text`; 0 when none.
size_t PostgresSchemeLength(std::string_view text) {
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (StartsWithNoCase(text, scheme)) return scheme.size();
    }
    return 0;
}

// "scheme://" at the start: letters, digits, '+', '-' and '.' after a first letter.
bool HasScheme(std::string_view text) {
    const size_t colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// libpq's key=value words begin with a keyword and '=': "host=db dbname=korvel".
bool StartsWithKeyword(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t keyword = i;
    if (i >= text.size() ||
        !(std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_')) {
        return false;
    }
    while (i < text.size() && IsWordChar(text[i])) ++i;
    if (i == keyword) return false;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i < text.size() && text[i] == '=';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Where the user information of an address ends ('@'), `from` being just past "://". libpq takes
// the first '@' before any '/'; a password written with a raw '/' or '@' reaches the last '@'
// before the parameters. Both are taken, so that neither reading shows the password.
std::vector<size_t> UserInfoEnds(std::string_view text, size_t from, size_t end) {
    std::vector<size_t> ends;
    const size_t slash = text.find('/', from);
    const size_t first = text.find('@', from);
    if (first != std::string_view::npos && first < end &&
        (slash == std::string_view::npos || first < slash)) {
        ends.push_back(first);
    }
    size_t query = text.find('?', from);
    if (query == std::string_view::npos || query > end) query = end;
    const size_t last = query > from ? text.rfind('@', query - 1) : std::string_view::npos;
    if (last != std::string_view::npos && last >= from && (ends.empty() || last != ends[0])) {
        ends.push_back(last);
    }
    return ends;
}

// The passwords of an address's user information and of its "password=" parameters, as written
// and as decoded.
void AddressPasswords(std::string_view target, std::vector<std::string>& secrets) {
    const size_t start = target.find("://") + 3;
    for (const size_t at : UserInfoEnds(target, start, target.size())) {
        const size_t colon = target.find(':', start);
        if (colon == std::string_view::npos || colon >= at) continue;
        const std::string_view password = target.substr(colon + 1, at - colon - 1);
        secrets.emplace_back(password);
        secrets.push_back(PercentDecoded(password));
    }
    size_t query = target.find('?', start);
    while (query != std::string_view::npos) {
        const size_t begin = query + 1;
        const size_t end = std::min(target.find('&', begin), target.size());
        const std::string_view parameter = target.substr(begin, end - begin);
        const size_t equals = parameter.find('=');
        if (equals != std::string_view::npos &&
            PercentDecoded(parameter.substr(0, equals)) == "password") {
            const std::string_view value = parameter.substr(equals + 1);
            secrets.emplace_back(value);
            secrets.push_back(PercentDecoded(value));
        }
        query = end < target.size() ? end : std::string_view::npos;
    }
}

// The value of a key=value word at `at` (just past the '=' and its spaces), read as libpq reads it:
// quoted with '...' or up to the next space, a backslash escaping the next character. Its end
// in `text`, and the value as libpq takes it in `value`.
size_t ReadWordValue(std::string_view text, size_t at, std::string& value) {
    value.clear();
    if (at < text.size() && text[at] == '\'') {
        size_t i = at + 1;
        for (; i < text.size() && text[i] != '\''; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value += text[i];
        }
        return i < text.size() ? i + 1 : i;
    }
    size_t i = at;
    for (; i < text.size() && !IsSpace(text[i]); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i];
    }
    return i;
}

// The values of the "password" words of libpq's key=value form, as written and as taken.
void WordPasswords(std::string_view target, std::vector<std::string>& secrets) {
    size_t i = 0;
    while (i < target.size()) {
        while (i < target.size() && IsSpace(target[i])) ++i;
        const size_t keyword = i;
        while (i < target.size() && !IsSpace(target[i]) && target[i] != '=') ++i;
        const std::string_view name = target.substr(keyword, i - keyword);
        while (i < target.size() && IsSpace(target[i])) ++i;
        if (i >= target.size() || target[i] != '=') return;  // not libpq's form from here on
        ++i;
        while (i < target.size() && IsSpace(target[i])) ++i;
        std::string value;
        const size_t end = ReadWordValue(target, i, value);
        // "password", and "sslpassword" (the client key's) as well.
        if (name.size() >= 8 && name.substr(name.size() - 8) == "password") {
            std::string_view written = target.substr(i, end - i);
            if (written.size() >= 2 && written.front() == '\'' && written.back() == '\'') {
                written = written.substr(1, written.size() - 2);
            }
            secrets.emplace_back(written);
            secrets.push_back(value);
        }
        i = end;
    }
}

// Every occurrence of `secret` in `text` that stands apart from letters and digits around it.
void MaskOccurrences(std::string& text, const std::string& secret) {
    if (secret.empty() || secret == kMask) return;
    size_t at = 0;
    while ((at = text.find(secret, at)) != std::string::npos) {
        const size_t end = at + secret.size();
        const bool apart =
            (at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(secret.front())) &&
            (end == text.size() || !IsWordChar(text[end]) || !IsWordChar(secret.back()));
        if (apart) {
            text.replace(at, secret.size(), kMask);
            at += std::strlen(kMask);
        } else {
            at = end;
        }
    }
}

// Any address in `text` ("scheme://user:password@host"): the password of its user information.
void MaskAddresses(std::string& text) {
    size_t at = 0;
    while ((at = text.find("://", at)) != std::string::npos) {
        const size_t after = at + 3;
        at = after;
        // The address ends where the message goes on: a space or a closing quote.
        size_t end = after;
        while (end < text.size() && !IsSpace(text[end]) && text[end] != '"') ++end;
        const std::vector<size_t> ends = UserInfoEnds(text, after, end);
        if (ends.empty()) continue;
        const size_t last = ends.back();
        const size_t colon = text.find(':', after);
        if (colon == std::string::npos || colon >= last) continue;
        text.replace(colon + 1, last - colon - 1, kMask);
    }
}

// Any "password=VALUE" (in any case, with spaces around '=', VALUE quoted or not).
void MaskPasswordWords(std::string& text) {
    size_t at = 0;
    for (;;) {
        size_t found = std::string::npos;
        for (size_t i = at; i + 8 <= text.size(); ++i) {
            if (StartsWithNoCase(std::string_view(text).substr(i), "password")) {
                found = i;
                break;
            }
        }
        if (found == std::string::npos) return;
        size_t i = found + 8;
        at = i;
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && IsSpace(text[i])) ++i;
        size_t begin = i;
        size_t end = i;
        if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
            const char quote = text[i];
            begin = end = i + 1;
            while (end < text.size() && text[end] != quote) {
                if (text[end] == '\\' && end + 1 < text.size()) ++end;
                ++end;
            }
        } else {
            while (end < text.size() && !IsSpace(text[end]) && text[end] != '&' &&
                   text[end] != '"' && text[end] != '\'') {
                if (text[end] == '\\' && end + 1 < text.size()) ++end;
                ++end;
            }
        }
        if (end > begin && text.compare(begin, end - begin, kMask) != 0) {
            text.replace(begin, end - begin, kMask);
            end = begin + std::strlen(kMask);
        }
        at = end;
    }
}

// Control characters as escapes: "\n", "\t", "\r", else "\x1b". `keepLines` keeps new lines and
// tabs, which the database's messages use for their layout.
std::string EscapedControls(const std::string& text, bool keepLines) {
    std::string shown;
    for (const char c : text) {
        if (!IsControl(c) || (keepLines && (c == '\n' || c == '\t'))) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            shown += escape;
        }
    }
    return shown;
}

}  // namespace

TargetKind ClassifyTarget(const std::string& target, std::string* why) {
    auto refuse = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return TargetKind::kRefused;
    };
    if (target.empty()) return refuse("no target given");
    for (const char c : target) {
        if (IsControl(c)) {
            return refuse(
                "neither a file path nor a PostgreSQL address: it holds a control "
                "character (" +
                EscapedControls(std::string(1, c), false) +
                "); give the path of an SQLite file, a postgresql:// address or "
                "libpq's key=value words");
        }
    }
    if (PostgresSchemeLength(target) > 0) return TargetKind::kPostgres;
    if (HasScheme(target)) {
        return refuse(
            "an address the job log does not take: give a postgresql:// (or "
            "postgres://) address, or the path of an SQLite file");
    }
    if (StartsWithKeyword(target)) return TargetKind::kPostgres;
    if (IsSpace(target.front()) || IsSpace(target.back())) {
        return refuse(
            "neither a file path nor a PostgreSQL address: it starts or ends with a "
            "space; give the file's path without the spaces around it");
    }
    return TargetKind::kSqlite;
}

bool IsPostgresTarget(const std::string& target) {
    return ClassifyTarget(target, nullptr) == TargetKind::kPostgres;
}

namespace {

// `text` with the target's passwords, and any password written as in an address or in key=value
// words, replaced by "***".
std::string MaskPasswords(const std::string& text, const std::string& target) {
    std::vector<std::string> secrets;
    if (HasScheme(target)) {
        AddressPasswords(target, secrets);
    } else if (StartsWithKeyword(target)) {
        WordPasswords(target, secrets);
    }
    // The longest first: a shorter one may be part of it.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string masked = text;
    MaskAddresses(masked);
    MaskPasswordWords(masked);
    for (const std::string& secret : secrets) MaskOccurrences(masked, secret);
    return masked;
}

}  // namespace

std::string ShownTarget(const std::string& target) {
    return EscapedControls(MaskPasswords(target, target), false);
}

std::string ShownMessage(const std::string& message, const std::string& target) {
    return EscapedControls(MaskPasswords(message, target), true);
}

}  // namespace korvel::joblog
