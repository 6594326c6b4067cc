#include "hivereader.h"

#include "hiveformat.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr std::uint64_t intervalsPerSecond = 10000000;
constexpr std::uint64_t secondsPerDay = 86400;
constexpr std::uint64_t intervalsPerDay = secondsPerDay * intervalsPerSecond;

// Days from 1601-01-01 to 1970-01-01, and the days of 32-bit time values
// (1970-01-01 to 2038-01-19). A day outside these, widened by one on each
// side for the local zone's offset, can give no text.
constexpr std::uint64_t daysTo1970 = 134774;
constexpr std::uint64_t daysOf32BitTime = 24856;

constexpr std::int64_t maxTimeValue = 2147483647;

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInYear(int year)
{
    return isLeapYear(year) ? 366 : 365;
}

int daysInMonth(int month, int year)
{
    static const int longMonths[] = {1, 3, 5, 7, 8, 10, 12};
    for (int m : longMonths) {
        if (m == month)
            return 31;
    }
    if (month == 2)
        return isLeapYear(year) ? 29 : 28;
    return 30;
}

// mktime of clock fields given as local standard time (tm_isdst 0). mktime
// reads the zone's rules afresh on every call (a stat of /etc/localtime where
// TZ is unset), which would cost more than the rest of a hive's walk; within
// one hour of the clock its result moves with the minutes and seconds alone,
// so it is asked once per hour and the hour's result is kept, until TZ changes.
std::time_t localStandardTime(const std::tm &fields)
{
    struct HourEntry
    {
        std::uint64_t hour = ~std::uint64_t(0);
        std::time_t start = -1;
    };
    static thread_local bool zoneKnown = false;
    static thread_local bool zoneSet = false;
    static thread_local std::string zone;
    static thread_local HourEntry hours[256];

    const char *tz = std::getenv("TZ");
    if (!zoneKnown || zoneSet != (tz != nullptr) || (tz && zone != tz)) {
        zoneKnown = true;
        zoneSet = tz != nullptr;
        zone = tz ? tz : "";
        tzset();
        for (HourEntry &entry : hours)
            entry = HourEntry();
    }

    const std::uint64_t day = std::uint64_t(fields.tm_year) * 366 + std::uint64_t(fields.tm_yday);
    const std::uint64_t hour = day * 24 + std::uint64_t(fields.tm_hour);
    HourEntry &entry = hours[hour % 256];
    if (entry.hour != hour) {
        std::tm start = fields;
        start.tm_min = 0;
        start.tm_sec = 0;
        entry.hour = hour;
        entry.start = std::mktime(&start);
    }
    if (entry.start == static_cast<std::time_t>(-1))
        return -1;
    return entry.start + fields.tm_min * 60 + fields.tm_sec;
}

// ctime's text of a local time, "Wed Mar 10 08:05:09 2010" and a newline,
// written here rather than by ctime, which reads the zone's rules afresh and
// formats through printf on every call.
QString ctimeText(const std::tm &local)
{
    static const char weekdays[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    char text[25];
    std::memcpy(text, weekdays + 3 * local.tm_wday, 3);
    text[3] = ' ';
    std::memcpy(text + 4, months + 3 * local.tm_mon, 3);
    text[7] = ' ';
    text[8] = local.tm_mday < 10 ? ' ' : char('0' + local.tm_mday / 10);
    text[9] = char('0' + local.tm_mday % 10);
    const int clock[] = {local.tm_hour, local.tm_min, local.tm_sec};
    for (int i = 0; i < 3; ++i) {
        text[10 + 3 * i] = i == 0 ? ' ' : ':';
        text[11 + 3 * i] = char('0' + clock[i] / 10);
        text[12 + 3 * i] = char('0' + clock[i] % 10);
    }
    text[19] = ' ';
    const int year = local.tm_year + 1900;  // four digits: 1970 to 2038
    text[20] = char('0' + year / 1000);
    text[21] = char('0' + year / 100 % 10);
    text[22] = char('0' + year / 10 % 10);
    text[23] = char('0' + year % 10);
    text[24] = '\n';
    return QString::fromLatin1(text, sizeof text);
}

}  // namespace

QString HiveReader::fileTimeToString(const char *lastWriteTime)
{
    std::uint64_t ft = 0;
    for (int i = 7; i >= 0; --i)
        ft = (ft << 8) | static_cast<unsigned char>(lastWriteTime[i]);

    std::uint64_t d = ft / intervalsPerDay;
    if (d + 1 < daysTo1970 || d > daysTo1970 + daysOf32BitTime + 1)
        return QString("");

    const std::uint64_t s = (ft / intervalsPerSecond) % secondsPerDay;
    std::tm fields{};
    fields.tm_hour = static_cast<int>(s / 3600);
    fields.tm_min = static_cast<int>((s % 3600) / 60);
    fields.tm_sec = static_cast<int>(s % 60);
    fields.tm_isdst = 0;  // the fields are given as local standard time

    // Whole centuries first: the first three after 1601 have no leap day
    // at their end (1700, 1800, 1900), so each is 36524 days.
    int year = 1601;
    while (year < 1901 && d >= 36524) {
        d -= 36524;
        year += 100;
    }
    while (d >= static_cast<std::uint64_t>(daysInYear(year))) {
        d -= daysInYear(year);
        ++year;
    }
    fields.tm_year = year - 1900;
    fields.tm_yday = static_cast<int>(d);

    int month = 1;
    while (d >= static_cast<std::uint64_t>(daysInMonth(month, year))) {
        d -= daysInMonth(month, year);
        ++month;
    }
    fields.tm_mon = month - 1;
    fields.tm_mday = static_cast<int>(d) + 1;

    const std::time_t t = localStandardTime(fields);
    // Only 32-bit time values give a text, whatever width time_t has here.
    if (t == static_cast<std::time_t>(-1) || t < 0 || static_cast<std::int64_t>(t) > maxTimeValue)
        return QString("");
    std::tm local{};
    if (!localtime_r(&t, &local))
        return QString("");
    return ctimeText(local);
}

QString HiveReader::lastWriteTimeText(ImagePos nk) const
{
    const ImageView::Bytes bytes = view.bytesAt(nk + hiveformat::nk::lastWriteTime, 8);
    if (bytes.size != 8)
        return QString("");
    return fileTimeToString(bytes.data);
}
