#include "hivereader.h"
#include "hivewriter.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QtTest>

#include <cstring>
#include <ctime>

// Last-write time texts. The clock fields of a FILETIME are handed to the C
// runtime as local standard time, so the text shows the UTC clock fields in
// every zone, an hour later where daylight saving is in force; only times
// that fall in the range of a 32-bit time value give a text.
class FileTimeTest : public QObject
{
    Q_OBJECT

private:
    static constexpr std::uint64_t intervalsPerSecond = 10000000ULL;
    static constexpr std::uint64_t intervalsPerDay = 86400ULL * intervalsPerSecond;

    static void setZone(const QByteArray &tz)
    {
        qputenv("TZ", tz);
        tzset();
    }

    static bool zoneInstalled(const QByteArray &tz)
    {
        return tz == "UTC" || QFile::exists(QString("/usr/share/zoneinfo/") + QString::fromLatin1(tz));
    }

    // The FILETIME goes in as eight little-endian bytes at an odd address,
    // as a field inside the image may lie.
    static QString textOf(std::uint64_t ft)
    {
        char bytes[9];
        for (int i = 0; i < 8; ++i)
            bytes[1 + i] = char((ft >> (8 * i)) & 0xFF);
        return HiveReader::fileTimeToString(bytes + 1);
    }

    static std::uint64_t at(int year, int month, int day, int hour, int minute, int second)
    {
        return HiveWriter::fileTime(year, month, day, hour, minute, second);
    }

    // Day `dayOfYear` (from 0) of `year`, at midnight UTC.
    static std::uint64_t dayOf(int year, int dayOfYear)
    {
        return at(year, 1, 1, 0, 0, 0) + std::uint64_t(dayOfYear) * intervalsPerDay;
    }

    // The C runtime may write a day below 10 with a leading blank or a
    // leading zero; expected texts use the blank.
    static void verifyText(const QString &actual, const QString &expected)
    {
        if (expected.isEmpty() || actual == expected) {
            QCOMPARE(actual, expected);
            return;
        }
        QString zeroPadded = expected;
        if (zeroPadded.size() > 8 && zeroPadded[8] == QChar(' '))
            zeroPadded[8] = QChar('0');
        QCOMPARE(actual, zeroPadded);
    }

private slots:
    void cleanupTestCase() { setZone("UTC"); }

    void fileTimeToString_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<quint64>("ft");
        QTest::addColumn<QString>("expected");

        const quint64 mar10 = at(2010, 3, 10, 8, 5, 9);
        QTest::newRow("FILETIME 0") << QByteArray("UTC") << quint64(0) << QString("");
        QTest::newRow("2010-03-10 08:05:09") << QByteArray("UTC") << mar10 << QString("Wed Mar 10 08:05:09 2010\n");
        QTest::newRow("sub-second dropped")
            << QByteArray("UTC") << mar10 + 9999999 << QString("Wed Mar 10 08:05:09 2010\n");
        QTest::newRow("one interval") << QByteArray("UTC") << mar10 + 1 << QString("Wed Mar 10 08:05:09 2010\n");

        // The month walk, at the days where months and years turn.
        QTest::newRow("day 58, 2011") << QByteArray("UTC") << quint64(dayOf(2011, 58))
                                      << QString("Mon Feb 28 00:00:00 2011\n");
        QTest::newRow("day 59, 2011: 1 March") << QByteArray("UTC") << quint64(dayOf(2011, 59))
                                               << QString("Tue Mar  1 00:00:00 2011\n");
        QTest::newRow("day 59, 2012: 29 February") << QByteArray("UTC") << quint64(dayOf(2012, 59))
                                                   << QString("Wed Feb 29 00:00:00 2012\n");
        QTest::newRow("day 60, 2012") << QByteArray("UTC") << quint64(dayOf(2012, 60))
                                      << QString("Thu Mar  1 00:00:00 2012\n");
        QTest::newRow("day 59, 2000: 29 February") << QByteArray("UTC") << quint64(dayOf(2000, 59))
                                                   << QString("Tue Feb 29 00:00:00 2000\n");
        QTest::newRow("day 364, 2011: 31 December") << QByteArray("UTC") << quint64(dayOf(2011, 364))
                                                    << QString("Sat Dec 31 00:00:00 2011\n");
        QTest::newRow("day 364, 2012") << QByteArray("UTC") << quint64(dayOf(2012, 364))
                                       << QString("Sun Dec 30 00:00:00 2012\n");
        QTest::newRow("day 365, 2012: 31 December") << QByteArray("UTC") << quint64(dayOf(2012, 365))
                                                    << QString("Mon Dec 31 00:00:00 2012\n");
        QTest::newRow("day 365, 2011: next year") << QByteArray("UTC") << quint64(dayOf(2011, 365))
                                                  << QString("Sun Jan  1 00:00:00 2012\n");

        // The range of a 32-bit time value, at both ends.
        QTest::newRow("1970-01-01 00:00:00") << QByteArray("UTC") << quint64(at(1970, 1, 1, 0, 0, 0))
                                             << QString("Thu Jan  1 00:00:00 1970\n");
        QTest::newRow("1969-12-31 23:59:59") << QByteArray("UTC") << quint64(at(1969, 12, 31, 23, 59, 59))
                                             << QString("");
        QTest::newRow("2038-01-19 03:14:07") << QByteArray("UTC") << quint64(at(2038, 1, 19, 3, 14, 7))
                                             << QString("Tue Jan 19 03:14:07 2038\n");
        QTest::newRow("2038-01-19 03:14:08") << QByteArray("UTC") << quint64(at(2038, 1, 19, 3, 14, 8))
                                             << QString("");
        QTest::newRow("1960") << QByteArray("UTC") << quint64(at(1960, 6, 15, 12, 0, 0)) << QString("");
        QTest::newRow("2040") << QByteArray("UTC") << quint64(at(2040, 6, 15, 12, 0, 0)) << QString("");
        QTest::newRow("1601-01-01 00:00:01") << QByteArray("UTC") << quint64(intervalsPerSecond) << QString("");

        // Daylight saving in force: an hour later than the fields.
        QTest::newRow("Sydney, summer time on 2010-03-10")
            << QByteArray("Australia/Sydney") << mar10 << QString("Wed Mar 10 09:05:09 2010\n");
        QTest::newRow("New York, 2010-03-10 before summer time")
            << QByteArray("America/New_York") << mar10 << QString("Wed Mar 10 08:05:09 2010\n");
        QTest::newRow("New York, July") << QByteArray("America/New_York") << quint64(at(2010, 7, 4, 8, 5, 9))
                                        << QString("Sun Jul  4 09:05:09 2010\n");
        QTest::newRow("Berlin, July") << QByteArray("Europe/Berlin") << quint64(at(2010, 7, 15, 12, 0, 0))
                                      << QString("Thu Jul 15 13:00:00 2010\n");
        QTest::newRow("Berlin, January") << QByteArray("Europe/Berlin") << quint64(at(2010, 1, 15, 12, 0, 0))
                                         << QString("Fri Jan 15 12:00:00 2010\n");
        // Standard 02:30 on the morning the clocks go forward is 03:30 summer time.
        QTest::newRow("Berlin, in the spring gap")
            << QByteArray("Europe/Berlin") << quint64(at(2010, 3, 28, 2, 30, 0))
            << QString("Sun Mar 28 03:30:00 2010\n");

        // No conversion between zones: the clock fields stay; only the range
        // test sees the zone, since the fields are read as local time.
        QTest::newRow("Tokyo, no conversion") << QByteArray("Asia/Tokyo") << mar10
                                              << QString("Wed Mar 10 08:05:09 2010\n");
        QTest::newRow("Tokyo, 1970-01-01 09:00:00 is time 0")
            << QByteArray("Asia/Tokyo") << quint64(at(1970, 1, 1, 9, 0, 0)) << QString("Thu Jan  1 09:00:00 1970\n");
        QTest::newRow("Tokyo, 1970-01-01 05:00:00 is before time 0")
            << QByteArray("Asia/Tokyo") << quint64(at(1970, 1, 1, 5, 0, 0)) << QString("");
        QTest::newRow("New York, last second of 32-bit time")
            << QByteArray("America/New_York") << quint64(at(2038, 1, 18, 22, 14, 7))
            << QString("Mon Jan 18 22:14:07 2038\n");
        QTest::newRow("New York, one second later")
            << QByteArray("America/New_York") << quint64(at(2038, 1, 18, 22, 14, 8)) << QString("");
        // Zones 12 hours behind and 14 hours ahead of UTC: a text from a day
        // before 1970 and from the evening of the last day.
        QTest::newRow("UTC-12, 1969-12-31 12:00:00 is time 0")
            << QByteArray("Etc/GMT+12") << quint64(at(1969, 12, 31, 12, 0, 0))
            << QString("Wed Dec 31 12:00:00 1969\n");
        QTest::newRow("UTC-12, 1969-12-31 11:59:59")
            << QByteArray("Etc/GMT+12") << quint64(at(1969, 12, 31, 11, 59, 59)) << QString("");
        QTest::newRow("UTC+14, last second of 32-bit time")
            << QByteArray("Etc/GMT-14") << quint64(at(2038, 1, 19, 17, 14, 7))
            << QString("Tue Jan 19 17:14:07 2038\n");
        QTest::newRow("UTC+14, one second later")
            << QByteArray("Etc/GMT-14") << quint64(at(2038, 1, 19, 17, 14, 8)) << QString("");
    }

    void fileTimeToString()
    {
        QFETCH(QByteArray, tz);
        QFETCH(quint64, ft);
        QFETCH(QString, expected);
        if (!zoneInstalled(tz))
            QSKIP("time zone data not installed");
        setZone(tz);
        const QString text = textOf(ft);
        verifyText(text, expected);
        if (!expected.isEmpty()) {
            QCOMPARE(text.size(), 25);
            QCOMPARE(text.at(24), QChar('\n'));
        }
    }

    // Every day that a 32-bit time value reaches, against Qt's own calendar:
    // the year and month walk, leap years and weekdays all at once.
    void everyDayOf32BitTime()
    {
        setZone("UTC");
        const QLocale c = QLocale::c();
        const QDate first(1970, 1, 1);
        const QDate last(2038, 1, 18);
        const std::uint64_t start = at(1970, 1, 1, 21, 43, 5);
        for (QDate d = first; d <= last; d = d.addDays(1)) {
            const std::uint64_t ft = start + std::uint64_t(first.daysTo(d)) * intervalsPerDay;
            const QString expected = QString("%1 %2 %3 21:43:05 %4\n")
                                         .arg(c.toString(d, "ddd"), c.toString(d, "MMM"))
                                         .arg(d.day(), 2)
                                         .arg(d.year());
            const QString text = textOf(ft);
            if (text != expected) {
                verifyText(text, expected);  // reports the first day that differs
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // A crafted time tens of thousands of years away must not walk there
    // year by year: a walk costs tens of thousands of steps a text, so a
    // hundred thousand such texts take seconds, where a bounded one takes
    // a few milliseconds.
    void hugeTimesGiveEmptyTextAtOnce()
    {
        setZone("UTC");
        const quint64 huge[] = {
            0xFFFFFFFFFFFFFFFFULL, 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL,
            0xFFFFFFFF00000000ULL, at(9999, 12, 31, 23, 59, 59), at(2100, 3, 1, 0, 0, 0),
        };
        QElapsedTimer timer;
        timer.start();
        for (int round = 0; round < 20000; ++round) {
            for (quint64 ft : huge)
                QCOMPARE(textOf(ft), QString(""));
        }
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString("%1 ms").arg(timer.elapsed())));
    }
};

QTEST_GUILESS_MAIN(FileTimeTest)
#include "tst_filetime.moc"
