/*
 * Converts between a DateTime's millisecond count and calendar parts, writes ISO text and parses
 * typed date and time text, all in std::chrono's civil calendar with no time zone. fromParts and
 * ParseDateTimeText share one validation (validParts) and one conversion (toMs). The first throws
 * on bad parts; the second returns nullopt. parts() is the inverse of toMs and floors, so a time
 * before 1970 still splits into a date and a non-negative time of day; date(), the ISO writers and
 * the display formatters build on it. The parser reads through a single cursor, pos, which its
 * helpers advance as they consume characters.
 */
#include "core/util/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kv {

namespace {

namespace chr = std::chrono;

bool validParts(const DateTimeParts& p) {
    // These range checks come first. ymd.ok() below then rejects a day past its month's real
    // length, such as 2023-02-29 or 04-31, which the bounds here let through.
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31) return false;
    const chr::year_month_day ymd{chr::year{p.year}, chr::month{static_cast<unsigned>(p.month)},
                                  chr::day{static_cast<unsigned>(p.day)}};
    if (!ymd.ok()) return false;
    return p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 && p.second >= 0 && p.second <= 59 &&
           p.millisecond >= 0 && p.millisecond <= 999;
}

// Requires parts that passed validParts. The result is days since 1970-01-01 times kMsPerDay plus
// the time of day, so 1970-01-02 00:00:01.500 gives 86,400,000 + 1,000 + 500 = 86,401,500.
std::int64_t toMs(const DateTimeParts& p) {
    const chr::sys_days days{chr::year{p.year} / chr::month{static_cast<unsigned>(p.month)} /
                             chr::day{static_cast<unsigned>(p.day)}};
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * DateTime::kMsPerDay +
           ((p.hour * 60 + p.minute) * 60 + p.second) * 1000LL + p.millisecond;
}

// Reads minDigits..maxDigits decimal digits at `pos`.
bool readNumber(std::string_view s, std::size_t& pos, int minDigits, int maxDigits, int& out) {
    int n = 0;
    int value = 0;
    // Stops at maxDigits even when more digits follow and leaves them for the caller, so reading
    // "2024" with at most two digits takes "20".
    while (pos < s.size() && n < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    // On failure `out` keeps its old value, but pos has already moved past the digits read; every
    // caller then gives up on the whole text.
    if (n < minDigits) return false;
    out = value;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "HH:MM[:SS[.fff]]" from pos to the end of s.
bool readTime(std::string_view s, std::size_t& pos, DateTimeParts& p) {
    if (!readNumber(s, pos, 1, 2, p.hour) || !expect(s, pos, ':') || !readNumber(s, pos, 2, 2, p.minute))
        return false;
    if (expect(s, pos, ':')) {
        if (!readNumber(s, pos, 2, 2, p.second)) return false;
        if (expect(s, pos, '.')) {
            // Fractions finer than a millisecond are dropped, not rounded, so
            // that a value never moves into the next second.
            int digits = 0;
            int ms = 0;
            // Only the first three digits count and shorter fractions are scaled up: ".25" gives
            // 25 then 250 ms, and ".1234567" gives 123.
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                if (digits < 3) ms = ms * 10 + (s[pos] - '0');
                ++digits;
                ++pos;
            }
            // A dot with no digits fails, and so does a fraction longer than nine digits.
            if (digits == 0 || digits > 9) return false;
            for (int k = digits; k < 3; ++k) ms *= 10;
            p.millisecond = ms;
        }
    }
    // The time must end the text, so "12:30x" fails.
    return pos == s.size();
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return fromParts(DateTimeParts{year, month, day, hour, minute, second, millisecond});
}

DateTime DateTime::fromParts(const DateTimeParts& p) {
    if (!validParts(p)) throw std::invalid_argument("Invalid date or time");
    return DateTime{toMs(p)};
}

DateTimeParts DateTime::parts() const {
    // For example, ms = -1 gives days 0 and rest -1, which is corrected to day -1 and 86,399,999,
    // that is 1969-12-31 23:59:59.999.
    std::int64_t days = ms / kMsPerDay;
    std::int64_t rest = ms % kMsPerDay;
    if (rest < 0) {  // floor, so that times before 1970 keep a positive time of day
        rest += kMsPerDay;
        --days;
    }
    const chr::year_month_day ymd{chr::sys_days{chr::days{days}}};
    DateTimeParts p;
    p.year = static_cast<int>(ymd.year());
    p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    return p;
}

std::int64_t DateTime::timeOfDayMs() const {
    std::int64_t rest = ms % kMsPerDay;
    return rest < 0 ? rest + kMsPerDay : rest;
}

// Subtracting the floored time of day gives midnight before 1970 too, instead of the following
// midnight.
DateTime DateTime::date() const { return DateTime{ms - timeOfDayMs()}; }

std::string DateTime::toIsoDate() const {
    const DateTimeParts p = parts();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

std::string DateTime::toIsoTime() const {
    const DateTimeParts p = parts();
    char buf[32];
    // Milliseconds are written only when non-zero, so whole seconds keep the short "13:45:07"
    // form.
    if (p.millisecond != 0)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.hour, p.minute, p.second, p.millisecond);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return buf;
}

std::string DateTime::toIso(char sep) const { return toIsoDate() + sep + toIsoTime(); }

std::optional<DateTime> ParseDateTimeText(std::string_view text) {
    const std::string_view s = trim(text);
    DateTimeParts p;
    std::size_t pos = 0;

    auto finish = [&]() -> std::optional<DateTime> {
        if (!validParts(p)) return std::nullopt;
        return DateTime{toMs(p)};
    };
    auto timeAfterDate = [&]() -> std::optional<DateTime> {
        if (pos == s.size()) return finish();
        // Only 'T' or a blank may separate the date from its time; any other character after the
        // date fails.
        if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
        ++pos;
        if (!readTime(s, pos, p)) return std::nullopt;
        return finish();
    };

    // ISO date first: four digits and a dash.
    if (s.size() >= 5 && s[4] == '-') {
        // Month and day need exactly two digits here, so "2024-5-1" fails, while the local form
        // below accepts one.
        if (!readNumber(s, pos, 4, 4, p.year) || !expect(s, pos, '-') || !readNumber(s, pos, 2, 2, p.month) ||
            !expect(s, pos, '-') || !readNumber(s, pos, 2, 2, p.day))
            return std::nullopt;
        return timeAfterDate();
    }
    // Local "D.M.YYYY" with an optional closing dot.
    if (s.find('.') != std::string_view::npos && (s.find(':') == std::string_view::npos || s.find('.') < s.find(':'))) {
        // This branch is taken when a dot comes before any colon. "1.5.2024. 8:30" gives day 1,
        // month 5, year 2024 and 08:30, while "8:30:15.250" has its only dot after the colon and
        // goes to the bare-time branch.
        if (!readNumber(s, pos, 1, 2, p.day) || !expect(s, pos, '.') || !readNumber(s, pos, 1, 2, p.month) ||
            !expect(s, pos, '.') || !readNumber(s, pos, 4, 4, p.year))
            return std::nullopt;
        // The closing dot is optional, so the result is ignored.
        expect(s, pos, '.');
        return timeAfterDate();
    }
    // A bare time of day.
    if (!readTime(s, pos, p)) return std::nullopt;
    // A bare time keeps p's default date, so it becomes that time on 1970-01-01.
    return finish();
}

DateTime LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm_sec can be 60 during a leap second, which validParts rejects; clamping it to 59 keeps
    // fromParts from throwing.
    return DateTime::fromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               std::min(tm.tm_sec, 59));
}

}  // namespace kv
