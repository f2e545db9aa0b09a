// Every flash object opens its own database on its own worker, so opening
// and reading must hold up when done from several threads at once.
#include "QelTimInfo.h"
#include "tests/timinfo/TimInfoTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qel::timinfo::test {
namespace {

// Each thread opens 5 times in the first test, so that test expects 6 × 5 = 30 good opens.
constexpr int kThreads = 6;

// An open counts as good only if it has all 9 records and looking up code 0x29 gives the same
// pointer as looking up the name QT-6415W. A partly built database from a race would miss the
// count.
TEST(TimInfoThreadTest, ConcurrentOpensEachGetACompleteDatabase) {
    DataVariable unset(nullptr);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&good] {
            for (int round = 0; round < 5; ++round) {
                CQelTimInfo* database = QelTimInfoOpen(0);
                if (database && database->Count() == 9 &&
                    database->Find(0x29) == database->FindByName("QT-6415W"))
                    ++good;
                QelTimInfoClose(database);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * 5);
}

// Each thread earns 2 points per record. One is for a consistent read: at least one Memory entry,
// NameOf matching Name, and TimType equal to Code. The other is for the missing "Absent" key
// throwing except_str_not_found. The total is therefore 6 × 2 × Count().
TEST(TimInfoThreadTest, OneDatabaseIsReadFromManyThreads) {
    DataVariable unset(nullptr);
    CQelTimInfo* database = QelTimInfoOpen(0);
    ASSERT_NE(database, nullptr);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The pointer is copied into each thread. The database is closed only after every thread
        // has joined.
        threads.emplace_back([&good, database] {
            for (uint32_t i = 0; i < database->Count(); ++i) {
                const CQelTimRecord* record = database->At(i);
                TIMRec entry(0);
                int entries = 0;
                while (record->GetEntry("Memory", &entry, entries) == 0) ++entries;
                if (entries > 0 &&
                    std::string(database->NameOf(record->Code())) == record->Name() &&
                    record->GetInt("TimType", 0) == static_cast<int>(record->Code()))
                    ++good;
                try {
                    record->GetString("Absent", nullptr);
                } catch (const except_str_not_found&) {
                    ++good;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * 2 * static_cast<int>(database->Count()));
    QelTimInfoClose(database);
}

}  // namespace
}  // namespace qel::timinfo::test
