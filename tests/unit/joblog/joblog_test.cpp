// The job log on SQLite within one process: SHA-256 against published vectors, a row read back
// whole, the schema made once and versioned, and the filters and counts that `cordane log` shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "job_log.h"
#include "sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace korvel::joblog;

std::string Sha(const std::string& text, size_t piece) {
    Sha256 sha;
    for (size_t at = 0; at < text.size(); at += piece) {
        sha.Update(reinterpret_cast<const uint8_t*>(text.data()) + at,
                   std::min(piece, text.size() - at));
    }
    return HexDigest(sha.Finish());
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
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("joblog-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        target = (dir / "jobs.db").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    JobRow Row(const std::string& started, const std::string& port, int reader, int exitCode) {
        JobRow row;
        row.startedUtc = started;
        row.endedUtc = started;
        row.host = "station-1";
        row.port = port;
        row.readerType = reader;
        row.readerName = reader == 0 ? "KvTal (64 Kb)" : "KvOrb1Mb";
        row.exitCode = exitCode;
        row.result = ResultText(exitCode);
        row.durationMs = 1234;
        row.tool = "cordane 0.1.0";
        return row;
    }

    fs::path dir;
    std::string target;
};

TEST_F(SqliteLogTest, ARowComesBackWholeFromAFileMadeOnFirstUse) {
    std::string error;
    EXPECT_FALSE(OpenStore(target, Access::kRead, error));  // nothing yet: reading makes nothing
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
    ASSERT_TRUE(AppendJob(target, row, error)) << error;
    ASSERT_TRUE(AppendJob(target, Row("2026-12-08T09:16:00.000Z", "COM1", 0, 4), error)) << error;

    const auto store = OpenStore(target, Access::kRead, error);
    ASSERT_TRUE(store) << error;
    std::vector<JobRow> rows;
    ASSERT_TRUE(store->List({}, rows, error)) << error;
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
    std::string error;
    const auto store = OpenStore(target, Access::kWrite, error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->Append(Row("2026-12-07T23:59:59.999Z", "KORVEL01", 0, 0), error));
    ASSERT_TRUE(store->Append(Row("2026-12-08T08:00:00.000Z", "KORVEL01", 0, 5), error));
    ASSERT_TRUE(store->Append(Row("2026-12-08T08:00:01.000Z", "KORVEL02", 5, 0), error));
    ASSERT_TRUE(store->Append(Row("2026-12-08T08:00:02.000Z", "KORVEL02", 0, 0), error));
    ASSERT_TRUE(store->Append(Row("2026-12-08T09:00:00.000Z", "KORVEL01", 0, 0x23), error));

    auto ports = [&](const Filter& filter) {
        std::vector<JobRow> rows;
        EXPECT_TRUE(store->List(filter, rows, error)) << error;
        std::string text;
        for (const JobRow& row : rows)
            text += row.port.substr(6) + ":" + std::to_string(row.exitCode) + " ";
        return text;
    };
    EXPECT_EQ(ports({}), "01:0 01:5 02:0 02:0 01:35 ");
    EXPECT_EQ(ports({"2026-12-08T00:00:00.000Z", std::nullopt, false}), "01:5 02:0 02:0 01:35 ");
    EXPECT_EQ(ports({std::nullopt, "KORVEL01", true}), "01:5 01:35 ");
    EXPECT_EQ(ports({"2026-12-08T08:00:01.000Z", "KORVEL02", false}), "02:0 02:0 ");
    EXPECT_EQ(ports({std::nullopt, "KORVEL09", false}), "");

    std::vector<StatsRow> stats;
    ASSERT_TRUE(store->Stats({}, stats, error)) << error;
    std::string text;
    for (const StatsRow& row : stats) {
        text += row.result + "/" + row.readerName + "=" + std::to_string(row.jobs) + "; ";
    }
    EXPECT_EQ(text,
              "completed/KvTal (64 Kb)=2; completed/KvOrb1Mb=1; no response/KvTal (64 Kb)=1; "
              "loader error 35 (0x23)/KvTal (64 Kb)=1; ");
}

TEST_F(SqliteLogTest, SchemaIsVersionedAndOtherFilesAreRefusedClearly) {
    std::string error;
    ASSERT_TRUE(OpenStore(target, Access::kWrite, error)) << error;
    // The version and the journal mode, as any SQLite client sees them.
    const std::string probe =
        "sqlite3 -batch " + target + " 'PRAGMA user_version; PRAGMA journal_mode;'";
    if (FILE* pipe = popen(probe.c_str(), "r")) {
        char text[64] = {};
        const size_t got = fread(text, 1, sizeof text - 1, pipe);
        if (pclose(pipe) == 0) {
            EXPECT_EQ(std::string(text, got), "1\nwal\n");
        }
    }
    // Opened again, the made schema is kept and its rows stay.
    ASSERT_TRUE(AppendJob(target, Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0), error));
    ASSERT_TRUE(AppendJob(target, Row("2026-12-08T09:00:01.000Z", "COM1", 0, 0), error));
    std::vector<JobRow> rows;
    ASSERT_TRUE(OpenStore(target, Access::kRead, error)->List({}, rows, error));
    EXPECT_EQ(rows.size(), 2u);

    const std::string text = (dir / "notes.txt").string();
    std::ofstream(text) << "not a database, but long enough to have a header of sorts......";
    EXPECT_FALSE(OpenStore(text, Access::kRead, error));
    EXPECT_NE(error.find("not a database"), std::string::npos) << error;
    EXPECT_FALSE(AppendJob(dir.string(), Row("2026-12-08T09:00:00.000Z", "COM1", 0, 0), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(OpenStore((dir / "none.db").string(), Access::kRead, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(JobLogTextTest, PasswordsAreNeverShown) {
    EXPECT_EQ(ShownTarget("postgresql://line:s3cret@db.example/korvel"),
              "postgresql://line:***@db.example/korvel");
    EXPECT_EQ(ShownTarget("postgres://db/korvel?user=line&password=s3cret&sslmode=require"),
              "postgres://db/korvel?user=line&password=***&sslmode=require");
    EXPECT_EQ(ShownTarget("postgresql:///korvel?host=/run/pg"),
              "postgresql:///korvel?host=/run/pg");
    EXPECT_EQ(ShownTarget("/var/lib/korvel/jobs:1.db"), "/var/lib/korvel/jobs:1.db");
}

}  // namespace
