// The job log on SQLite within one process: SHA-256 against published vectors, a row read back
// whole, the schema made once and versioned, the filters and counts that `cordane log` shows, a
// stopped wait; and the targets: which are taken, which refused, and how they are shown.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file.h"
#include "base/hex.h"
#include "base/wait.h"
#include "connection.h"
#include "cordane/exit_codes.h"
#include "joblog/job_log.h"
#include "sha256.h"

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel::joblog;

std::string Sha(const std::string& text, size_t piece) {
    Sha256 sha;
    for (size_t at = 0; at < text.size(); at += piece) {
        sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + at,
                   std::min(piece, text.size() - at));
    }
    return korvel::base::HexBytes(sha.Finish(), "", korvel::base::HexLetters::Lower);
}

// Success, or a failure that shows the job log's reason.
template <typename T>
::testing::AssertionResult Ok(const korvel::base::Expected<T>& result) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().message;
}

// The failure's reason; empty on success.
template <typename T>
std::string Why(const korvel::base::Expected<T>& result) {
    return result ? std::string() : result.error().message;
}

TEST(Sha256Test, PublishedVectorsWhateverTheSizeOfThePieces) {
    const std::string a1m(1000000, 'a');
    for (size_t piece : {1u, 55u, 64u, 1000u}) {
        EXPECT_EQ(Sha("", piece),
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        EXPECT_EQ(Sha("abc", piece),
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        // 56 bytes: the length no longer fits the first padded block.
        EXPECT_EQ(Sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", piece),
                  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        EXPECT_EQ(Sha(a1m, piece * 7),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
}

class SqliteLogTest : public ::testing::Test {
  protected:
    JobRow Row(const std::string& started, const std::string& port, int reader, int exitCode) {
        JobRow row;
        row.startedUtc = started;
        row.endedUtc = started;
        row.host = "station-1";
        row.port = port;
        row.readerType = reader;
        row.readerName = reader == 0 ? "KvTal (64 Kb)" : "KvOrb1Mb";
        row.exitCode = exitCode;
        row.result = cordane::ResultText(exitCode);
        row.durationMs = 1234;
        row.tool = "cordane 0.1.0";
        return row;
    }

    korvel::testkit::TempDir temp;
    fs::path dir{temp.path()};
    std::string target = temp.File("jobs.db");
};

TEST_F(SqliteLogTest, ARowComesBackWholeFromAFileMadeOnFirstUse) {
    EXPECT_FALSE(OpenStore(target, Access::kRead));  // nothing yet: reading makes nothing
    EXPECT_FALSE(fs::exists(target));

    const std::string app = (dir / "app.sre").string();
    std::ofstream(app) << "abc";
    JobRow row = Row("2026-12-08T09:15:16.123Z", "KORVEL03", 5, 0);
    row.endedUtc = "2026-12-08T09:15:23.456Z";
    row.readerDetected = true;
    row.downloadType = 2;
    row.application = DescribeFile(app);
    row.driver = DescribeFile((dir / "missing.sre").string());
    row.bytesSent = 7168;
    ASSERT_TRUE(Ok(AppendJob(target, row)));
    ASSERT_TRUE(Ok(AppendJob(target, Row("2026-12-08T09:16:00.000Z", "COM1", 0, 4))));

    const auto store = OpenStore(target, Access::kRead);
    ASSERT_TRUE(Ok(store));
    const auto listed = (*store)->List({});
    ASSERT_TRUE(Ok(listed));
    const std::vector<JobRow>& rows = *listed;
    ASSERT_EQ(rows.size(), 2u);
    const JobRow& back = rows[0];
    EXPECT_EQ(back.id, 1);
    EXPECT_EQ(back.startedUtc, row.startedUtc);
    EXPECT_EQ(back.endedUtc, row.endedUtc);
    EXPECT_EQ(back.host, "station-1");
    EXPECT_EQ(back.port, "KORVEL03");
    EXPECT_EQ(back.readerType, 5);
    EXPECT_EQ(back.readerName, "KvOrb1Mb");
    EXPECT_TRUE(back.readerDetected);
    EXPECT_EQ(back.downloadType, 2);
    EXPECT_EQ(back.application.path, app);
    EXPECT_EQ(back.application.size, 3);
    EXPECT_EQ(back.application.sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(back.driver.path, (dir / "missing.sre").string());
    EXPECT_FALSE(back.driver.size.has_value());
    EXPECT_EQ(back.driver.sha256, "");
    EXPECT_EQ(back.exitCode, 0);
    EXPECT_EQ(back.result, "completed");
    EXPECT_EQ(back.bytesSent, 7168);
    EXPECT_EQ(back.durationMs, 1234);
    EXPECT_EQ(back.tool, "cordane 0.1.0");
    EXPECT_EQ(rows[1].result, "communication error");
    EXPECT_FALSE(rows[1].bytesSent.has_value());
    EXPECT_EQ(rows[1].application.path, "");
}

TEST_F(SqliteLogTest, FiltersAndCountsPerResultAndReaderType) {
    const auto opened = OpenStore(target, Access::kWrite);
    ASSERT_TRUE(Ok(opened));
    Store& store = **opened;
    ASSERT_TRUE(Ok(store.Append(Row("2026-12-07T23:59:59.999Z", "KORVEL01", 0, 0))));
    ASSERT_TRUE(Ok(store.Append(Row("2026-12-08T08:00:00.000Z", "KORVEL01", 0, 5))));
    ASSERT_TRUE(Ok(store.Append(Row("2026-12-08T08:00:01.000Z", "KORVEL02", 5, 0))));
    ASSERT_TRUE(Ok(store.Append(Row("2026-12-08T08:00:02.000Z", "KORVEL02", 0, 0))));
    ASSERT_TRUE(Ok(store.Append(Row("2026-12-08T09:00:00.000Z", "KORVEL01", 0, 0x23))));

    auto ports = [&](const Filter& filter) {
        const auto rows = store.List(filter);
        EXPECT_TRUE(Ok(rows));
        std::string text;
        for (const JobRow& row : rows.value_or(std::vector<JobRow>{}))
            text += row.port.substr(6) + ":" + std::to_string(row.exitCode) + " ";
        return text;
    };
    EXPECT_EQ(ports({}), "01:0 01:5 02:0 02:0 01:35 ");
    EXPECT_EQ(ports({"2026-12-08T00:00:00.000Z", std::nullopt, false}), "01:5 02:0 02:0 01:35 ");
    EXPECT_EQ(ports({std::nullopt, "KORVEL01", true}), "01:5 01:35 ");
    EXPECT_EQ(ports({"2026-12-08T08:00:01.000Z", "KORVEL02", false}), "02:0 02:0 ");
    EXPECT_EQ(ports({std::nullopt, "KORVEL09", false}), "");

    const auto stats = store.Stats({});
    ASSERT_TRUE(Ok(stats));
    std::string text;
    for (const StatsRow& row : *stats) {
        text += row.result + "/" + row.readerName + "=" + std::to_string(row.jobs) + "; ";
    }
    EXPECT_EQ(text,
              "completed/KvTal (64 Kb)=2; completed/KvOrb1Mb=1; no response/KvTal (64 Kb)=1; "
              "loader error 35 (0x23)/KvTal (64 Kb)=1; ");
}

TEST_F(SqliteLogTest, SchemaIsVersionedAndOtherFilesAreRefusedClearly) {
    ASSERT_TRUE(Ok(OpenStore(target, Access::kWrite)));
    // The version and the journal mode, as any SQLite client sees them.
    const std::string sqlite3 = korvel::testkit::FindProgram("sqlite3");
    if (!sqlite3.empty()) {
        const korvel::testkit::Outcome probe = korvel::testkit::RunToEnd(
            {.program = sqlite3,
             .arguments = {"-batch", target, "PRAGMA user_version; PRAGMA journal_mode;"}},
            std::chrono::seconds(30));
        if (probe.code == 0) {
            EXPECT_EQ(probe.out, "1\nwal\n");
        }
    }
    // Opened again, the made schema is kept and its rows stay.
    ASSERT_TRUE(Ok(AppendJob(target, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0))));
    ASSERT_TRUE(Ok(AppendJob(target, Row("2026-12-08T09:00:01.000Z", "COM1", 0, 0))));
    const auto rows = (*OpenStore(target, Access::kRead))->List({});
    ASSERT_TRUE(Ok(rows));
    EXPECT_EQ(rows->size(), 2u);

    const std::string text = (dir / "notes.txt").string();
    std::ofstream(text) << "not a database, but long enough to have a header of sorts......";
    const std::string notDatabase = Why(OpenStore(text, Access::kRead));
    EXPECT_NE(notDatabase.find("not a database"), std::string::npos) << notDatabase;
    const std::string folder =
        Why(AppendJob(dir.string(), Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0)));
    EXPECT_NE(folder.find("not a regular file"), std::string::npos) << folder;
    const std::string missing = Why(OpenStore((dir / "none.db").string(), Access::kRead));
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;
}

TEST_F(SqliteLogTest, AStopEndsTheWaitForAnotherWritersLockAtOnceAndWritesNothing) {
    ASSERT_TRUE(Ok(AppendJob(target, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0))));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(target.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // An interrupt already noted: without the stop, the row would wait out the busy time-out.
    korvel::base::Expected<korvel::base::Wakeup> noted = korvel::base::Wakeup::Create();
    ASSERT_TRUE(Ok(noted));
    noted->Wake();
    Stop stop;
    stop.when.emplace(*noted);
    EXPECT_EQ(Why(AppendJob(target, Row("2026-12-08T09:00:01.000Z", "COM1", 0, 0), &stop)),
              "stopped while waiting for the file's other writers");
    EXPECT_TRUE(stop.stopped);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    const auto rows = (*OpenStore(target, Access::kRead))->List({});
    ASSERT_TRUE(Ok(rows));
    EXPECT_EQ(rows->size(), 1u);
}

TEST_F(SqliteLogTest, ParametersAreBoundByTheirTypeAndAStatementTheyDoNotMatchIsRefused) {
    auto connection = OpenSqlite(target, Access::kWrite, nullptr);
    ASSERT_TRUE(Ok(connection));
    const auto types = (*connection)
                           ->Run({"SELECT typeof($1), typeof($2), typeof($3), $2",
                                  {int64_t{7}, std::string("7"), {}}});
    ASSERT_TRUE(Ok(types));
    ASSERT_EQ(types->size(), 1u);
    EXPECT_EQ((*types)[0], (korvel::joblog::Row{"integer", "text", "null", "7"}));
    // A parameter too many or too few is a fault of the statement: it is not run half-bound.
    for (const Statement& wrong :
         {Statement{"SELECT $1", {}}, Statement{"SELECT $1", {int64_t{1}, int64_t{2}}}}) {
        const std::string why = Why((*connection)->Run(wrong));
        EXPECT_NE(why.find("do not match the statement \"SELECT $1\""), std::string::npos) << why;
    }
}

TEST_F(SqliteLogTest, ATargetIsAFileAnAddressOrLibpqWordsAndAnythingElseIsRefusedUnwritten) {
    struct Case {
        std::string target;
        TargetKind kind;
        std::string why;  // the start of the refusal
    };
    for (const Case& c : std::vector<Case>{
             {"jobs.db", TargetKind::kSqlite, ""},
             {"/var/lib/korvel/jobs:1.db", TargetKind::kSqlite, ""},
             {"my jobs.db", TargetKind::kSqlite, ""},
             {"./line=2/jobs.db", TargetKind::kSqlite, ""},
             // Windows' paths: a drive's colon is neither a scheme nor a keyword's '='.
             {"C:\\korvel\\line=2\\jobs.db", TargetKind::kSqlite, ""},
             {"D:/korvel/jobs.db", TargetKind::kSqlite, ""},
             {"postgresql://line@db/korvel", TargetKind::kPostgres, ""},
             {"POSTGRES://db/korvel", TargetKind::kPostgres, ""},
             {"host=db dbname=korvel user=op password=x", TargetKind::kPostgres, ""},
             {"  dbname = korvel", TargetKind::kPostgres, ""},
             {"", TargetKind::kRefused, "no target given"},
             {"jobs\n.db", TargetKind::kRefused,
              "neither a file path nor a PostgreSQL address: it holds a control character (\\n)"},
             {"jobs\x1b[2J.db", TargetKind::kRefused, "neither a file path"},
             {"mysql://db/korvel", TargetKind::kRefused, "an address the job log does not take"},
             {"jobs.db ", TargetKind::kRefused,
              "neither a file path nor a PostgreSQL address: "
              "it starts or ends with a space"},
         }) {
        std::string why;
        EXPECT_EQ(ClassifyTarget(c.target, &why), c.kind) << c.target;
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        if (c.kind != TargetKind::kRefused || c.target.empty()) continue;
        // Refused before anything is made.
        const std::string error =
            Why(AppendJob(c.target, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0)));
        EXPECT_EQ(error.rfind(c.why, 0), 0u) << error;
        EXPECT_FALSE(fs::exists(c.target)) << c.target;
    }
    // libpq's words go to PostgreSQL (here a server that is not there), never to a file.
    const std::string words = "host=" + dir.string() + " dbname=korvel user=op password=x";
    const std::string error = Why(AppendJob(words, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0)));
    EXPECT_EQ(error.rfind("PostgreSQL: ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(words));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(SqliteLogTest, AFileNamedBeyondAsciiIsWrittenUnderThatName) {
    // UTF-8, as every path of the program is: on Windows the file's name is the same text.
    const std::u8string name = u8"Prüfstand-7 ✓.db";
    const std::string path =
        target.substr(0, target.size() - 7) + std::string(name.begin(), name.end());
    ASSERT_TRUE(Ok(AppendJob(path, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0))));
    EXPECT_TRUE(fs::is_regular_file(dir / fs::path(name)));
    const auto rows = (*OpenStore(path, Access::kRead))->List({});
    ASSERT_TRUE(Ok(rows));
    EXPECT_EQ(rows->size(), 1u);
}

TEST(JobLogTimeTest, TimesAreUtcToTheMillisecondOnEitherSideOfTheEpoch) {
    using namespace std::chrono;
    const auto at = [](int64_t ms) { return system_clock::time_point(milliseconds(ms)); };
    EXPECT_EQ(UtcText(at(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(UtcText(at(-1)), "1969-12-31T23:59:59.999Z");
    // 2024-02-29T23:59:59.999Z, then the next day.
    EXPECT_EQ(UtcText(at(1709251199999)), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(UtcText(at(1709251200000)), "2024-03-01T00:00:00.000Z");
    EXPECT_EQ(UtcText(at(1796721316123)), "2026-12-08T09:15:16.123Z");
}

TEST(JobLogPostgresTest, AMissingClientLibraryIsNamedWithWhereToPutIt) {
    const std::string target = "postgresql://op:s3cret@127.0.0.1:9/korvel";
    JobRow row;
    row.startedUtc = row.endedUtc = "2026-12-08T09:00:00.000Z";
    const std::string why = Why(AppendJob(target, row));
    if (why.find("cannot load") == std::string::npos) {
        GTEST_SKIP() << "the PostgreSQL client library is installed here: " << why;
    }
#ifdef _WIN32
    EXPECT_EQ(why.rfind("PostgreSQL: cannot load libpq.dll: ", 0), 0u) << why;
    EXPECT_NE(why.find("put libpq.dll and the DLLs it needs beside the program or in a folder "
                       "on PATH"),
              std::string::npos)
        << why;
#else
    EXPECT_EQ(why.rfind("PostgreSQL: cannot load libpq.so.5: ", 0), 0u) << why;
    EXPECT_NE(why.find("install it"), std::string::npos) << why;
#endif
    EXPECT_EQ(why.find("s3cret"), std::string::npos) << why;
}

TEST(JobLogTextTest, PasswordsAreNeverShownInTargetsNorInMessagesThatQuoteThem) {
    EXPECT_EQ(ShownTarget("postgresql://line:s3cret@db.example/korvel"),
              "postgresql://line:***@db.example/korvel");
    EXPECT_EQ(ShownTarget("postgres://db/korvel?user=line&password=s3cret&sslmode=require"),
              "postgres://db/korvel?user=line&password=***&sslmode=require");
    EXPECT_EQ(ShownTarget("postgresql:///korvel?host=/run/pg"),
              "postgresql:///korvel?host=/run/pg");
    EXPECT_EQ(ShownTarget("/var/lib/korvel/jobs:1.db"), "/var/lib/korvel/jobs:1.db");
    // An address libpq cannot read, quoted whole in its error.
    const std::string broken = "postgresql://op:Hunter2@[fe80::1/korvel";
    EXPECT_EQ(ShownTarget(broken), "postgresql://op:***@[fe80::1/korvel");
    EXPECT_EQ(
        ShownMessage("PostgreSQL: invalid IPv6 host address in URI: \"" + broken + "\"", broken),
        "PostgreSQL: invalid IPv6 host address in URI: \"postgresql://op:***@[fe80::1/"
        "korvel\"");
    // A password with a raw '/' and '@'; one percent-encoded, named decoded in a message.
    EXPECT_EQ(ShownTarget("postgresql://op:pa/ss@w@db/korvel"), "postgresql://op:***@db/korvel");
    const std::string encoded = "postgresql://op:Hunt%40r2@db/korvel";
    EXPECT_EQ(ShownTarget(encoded), "postgresql://op:***@db/korvel");
    EXPECT_EQ(ShownMessage("FATAL: bad secret Hunt@r2 for op", encoded),
              "FATAL: bad secret *** for op");
    // libpq's words, the password quoted with an escaped quote, or spaced around '='.
    const std::string words = "host=db dbname=korvel user=op password='Hunter 2\\'s'";
    EXPECT_EQ(ShownTarget(words), "host=db dbname=korvel user=op password='***'");
    EXPECT_EQ(ShownMessage("missing \"=\" after \"Hunter 2's\" in connection info string", words),
              "missing \"=\" after \"***\" in connection info string");
    EXPECT_EQ(ShownTarget("host=db password = Hunter2 user=op"), "host=db password = *** user=op");
    // A password of any target in any message, and the user information of any address.
    EXPECT_EQ(ShownMessage("options PASSWORD=\"x y\" and mysql://u:pw@h", "jobs.db"),
              "options PASSWORD=\"***\" and mysql://u:***@h");
    // A short password where it stands apart only: the rest of the message is kept.
    EXPECT_EQ(ShownMessage("could not connect to \"xdb\": x", "host=xdb password=x"),
              "could not connect to \"xdb\": ***");
    // Control characters are shown as escapes, in messages new lines and tabs excepted.
    EXPECT_EQ(ShownTarget("jobs\x1b[2J\n.db"), "jobs\\x1b[2J\\n.db");
    EXPECT_EQ(ShownMessage("failed\n\tIs the server \x07running?", "jobs.db"),
              "failed\n\tIs the server \\x07running?");
}

}  // namespace
