// A small engine without threads for the records' tests: an IFSystem of named
// boards and processors, IFFlash objects whose getters serve prepared data
// and can be told to fail, a TIM database of a few descriptions, and a host
// that records what the records post and ask.
#pragma once

#include "tool/KovraCore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kovra_test {

// Names parameterised tests after their case's `name` member.
struct CaseName {
    // Templated on the parameter type so one functor names the cases of every suite below.
    // Googletest accepts only letters, digits and underscores in these names, and each name must
    // be unique within its suite.
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

// The exception every fake throws. The code, message, source and detail vary with each throw, but
// the line is always 42, so formatted error texts can be matched exactly.
struct FakeExc : CFlashExc {
    // Each string is copied with snprintf into a fixed buffer, so a longer one is cut to fit
    // rather than written past the buffer's end.
    FakeExc(uint32_t c, const char* message = "Fake error", const char* src = "Fake",
            const char* det = "")
        : CFlashExc{} {
        code = c;
        line = 42;
        snprintf(source, sizeof source, "%s", src);
        snprintf(detail, sizeof detail, "%s", det);
        snprintf(text, sizeof text, "%s", message);
    }
    virtual ~FakeExc() = default;
    // Returns the message given to the constructor, not anything from the base class.
    const char* GetMessage() const override { return text; }
    // At most 63 characters of the message are kept, plus the terminating zero.
    char text[64];
};

// Getter groups a FakeFlash can fail in.
enum class Group { TimType, BootLoader, Fpga, UserBlocks, Dynamics, Sizes, Modified };

// A flash with nothing behind it. Commands return -1 at once and only count or record the call.
// Getters copy the public fields below. A getter whose group is in `failing` throws before it
// writes any output, so the caller's variables keep the values they had before the call.
class FakeFlash : public IFFlash {
  public:
    // Counts the call and returns -1 through the comma operator. No completion follows on its own:
    // the test sends one as a callback notice.
    int Connect() override { return ++connects, -1; }
    bool IsModified() override {
        Fail(Group::Modified);
        return modified;
    }
    // Only position 1 can report a change, and only while bootChanged is set.
    bool IsBlockModified(uint32_t position) override { return position == 1 && bootChanged; }
    int Commit() override { return ++commits, -1; }
    // Keeps each name in call order, so a test can check which TIM types a record selected. The
    // output code is never written.
    int SelectTimType(const char* name, uint32_t*) override {
        selected.push_back(name);
        return -1;
    }
    // Throws before writing, so while TimType is failing the caller's code is left unchanged.
    void GetTimType(uint32_t* code) override {
        Fail(Group::TimType);
        *code = timCode;
    }
    void GetDetectState(uint32_t* state) override { *state = 0; }
    int Erase() override { return -1; }
    void SetCallback(FlashCallback c, uintptr_t context) override {
        callback = c;
        callbackContext = context;
    }
    void GetCallback(FlashCallback* c, uintptr_t* context) override {
        *c = callback;
        *context = callbackContext;
    }
    // Sends kind 4 with both values zero to the registered callback, which makes the record
    // re-read its flash. If no callback is registered, nothing happens.
    void NotifyChanged() override {
        if (callback)
            callback(4, 0, 0, callbackContext);
    }
    void GetBlockCount(uint32_t* count) override { *count = 0; }
    // Raw block reads are never served: every call throws code 22, whatever the arguments.
    void GetBlock(uint32_t, BlockHeader*, void*, uint32_t) override { throw FakeExc(22); }
    void SetBlockId(uint32_t, uint32_t) override {}
    void SetBlockVersion(uint32_t, uint32_t) override {}
    void SetBootLoader(const char*) override {}
    // snprintf writes at most *size bytes, zero included, so a short buffer gets a cut name
    // instead of an exception, and *size is not updated.
    void GetBootLoaderInfo(BlockHeader* header, char* name, uint32_t* size) override {
        Fail(Group::BootLoader);
        *header = boot;
        snprintf(name, *size, "%s", bootName.c_str());
    }
    void GetDefaultLoader(char*, uint32_t*) override {}
    void SetBoot(bool) override {}
    bool IsBoot() override { return false; }
    void GetBootloaderPath(char*, uint32_t*) override {}
    void SetBitstream(const char*) override {}
    void GetFpgaBlock(BlockHeader* header, uint8_t* extra) override {
        Fail(Group::Fpga);
        *header = fpga;
        // Fills the whole extra record with 0x5A, so a read record can be told apart from a
        // cleared one, which holds 0.
        memset(extra, 0x5A, FPGA_RECORD_SIZE);
    }
    void GetBitstreamPath(char*, uint32_t*) override {}
    void GetDynamicCount(uint32_t* count) override {
        Fail(Group::Dynamics);
        *count = static_cast<uint32_t>(dynamics.size());
    }
    // at() throws std::out_of_range for an index past the end of the list.
    void GetDynamic(uint32_t index, uint32_t* address, uint32_t* value) override {
        *address = dynamics.at(index).address;
        *value = dynamics.at(index).value;
    }
    void AddDynamic(uint32_t, uint32_t) override {}
    void SetDynamic(uint32_t, uint32_t, uint32_t) override {}
    void RemoveDynamic(uint32_t) override {}
    void ClearDynamics() override {}
    // Belongs to no failing group. Only failingUserBlock in GetUserBlock can make the user-block
    // reads fail.
    void GetUserBlockCount(uint32_t* count) override {
        *count = static_cast<uint32_t>(userIds.size());
    }
    void AddUserBlock(uint32_t, const UserBlockRecord*, uint32_t, uint32_t, uint32_t,
                      int32_t) override {}
    void EditUserBlock(uint32_t, uint32_t, uint32_t, const UserBlockRecord*) override {}
    void RemoveUserBlock(uint32_t) override {}
    void MoveUserBlock(uint32_t, uint32_t) override {}
    void VerifyUserBlock(uint32_t, const char*) override {}
    void SetUserBlockBootable(uint32_t, bool) override {}
    // Throws only for the index in failingUserBlock, so a read can fail part-way after the earlier
    // blocks succeeded. The header keeps only its id and the record is zeroed.
    void GetUserBlock(uint32_t index, BlockHeader* header, UserBlockRecord* record) override {
        if (failingUserBlock && *failingUserBlock == index)
            throw FakeExc(22, "Index out of range");
        *header = {};
        header->id = userIds.at(index);
        *record = {};
    }
    // Only this getter checks the Sizes group. GetUsedSize and GetUnerasedSize never throw.
    void GetFlashSize(uint32_t* bytes) override {
        Fail(Group::Sizes);
        *bytes = flashSize;
    }
    void GetUsedSize(uint32_t* bytes) override { *bytes = usedSize; }
    // Returns the same fixed error every time. Its backslash-separated source lets the formatted
    // text show that the folders are cut off.
    const CFlashExc* GetLastError() override { return &lastError; }
    void GetUnerasedSize(uint32_t* bytes) override { *bytes = unerasedSize; }
    void FindIntactBlocks(uint32_t* count) override {
        *count = static_cast<uint32_t>(intactBlocks.size());
    }
    void GetIntactBlock(uint32_t index, IntactBlock* block) override {
        *block = intactBlocks.at(index);
    }
    void ReadIntactBlock(uint32_t, uint8_t*, uint32_t) override {}

    // Throws code 30 for any group in `failing`. It is const so that every getter can call it.
    void Fail(Group group) const {
        if (failing.count(group))
            throw FakeExc(30);
    }

    // The code GetTimType reports. Selection tests set it to a code the TIM database knows.
    uint32_t timCode = 0;
    // Zero stands for an erased flash. A non-zero value is what makes a default chain ask before
    // replacing the data, and what makes the intact blocks be counted.
    uint32_t unerasedSize = 0;
    // Only its size matters to the record: FindIntactBlocks reports it as the count.
    std::vector<IntactBlock> intactBlocks;
    BlockHeader boot{};
    std::string bootName;
    bool bootChanged = false;
    BlockHeader fpga{};
    std::vector<uint32_t> userIds;
    // Set to an index to make that single user block throw. Empty means every block reads.
    std::optional<uint32_t> failingUserBlock;
    std::vector<DynamicEntry> dynamics;
    uint32_t flashSize = 0;
    uint32_t usedSize = 0;
    bool modified = false;
    // Groups whose getters throw. More than one group can fail at once.
    std::set<Group> failing;
    // Always returned by GetLastError. Its message, detail and file name reach the exception box
    // text.
    FakeExc lastError{13, "Command failed", "C:\\src\\engine\\Flash.cpp", "programmer"};

    // These counters and the recorded calls are written only by the engine-facing methods. Tests
    // only read them.
    int connects = 0;
    int commits = 0;
    std::vector<std::string> selected;
    FlashCallback callback = nullptr;
    uintptr_t callbackContext = 0;
};

// Creates one FakeFlash per processor in its constructor. The flashes are held through unique_ptr,
// so the pointers from GetFlash stay valid while the system lives, even if the outer vectors move.
class FakeSystem : public IFSystem {
  public:
    struct Board {
        std::string name;
        std::vector<std::string> processors;
    };
    // Board order and processor order are the order in which the records enumerate them.
    explicit FakeSystem(std::vector<Board> boards) : boards_(std::move(boards)) {
        for (const Board& board : boards_) {
            std::vector<std::unique_ptr<FakeFlash>> flashes;
            for (size_t p = 0; p < board.processors.size(); ++p)
                flashes.push_back(std::make_unique<FakeFlash>());
            flashes_.push_back(std::move(flashes));
        }
    }
    // The system reports fixed values. The records' state changes only when a test calls OnState
    // itself.
    int GetState() override { return 2; }
    int Connect() override { return 1; }
    void GetBoardCount(int* count) override { *count = static_cast<int>(boards_.size()); }
    void GetBoardName(int board, char* buffer, int* size) override {
        Copy(boards_.at(board).name, buffer, size);
    }
    void GetProcessorCount(int board, int* count) override {
        *count = static_cast<int>(boards_.at(board).processors.size());
    }
    void GetProcessorName(int board, int processor, char* buffer, int* size) override {
        Copy(boards_.at(board).processors.at(processor), buffer, size);
    }
    IFFlash* GetFlash(int board, int processor) override {
        // A bad index throws std::out_of_range from at(), not a FakeExc.
        return flashes_.at(board).at(processor).get();
    }
    // Returns the same object GetFlash hands to the records, so a test can prepare its data and
    // read its counters.
    FakeFlash& Flash(int board, int processor) { return *flashes_.at(board).at(processor); }

  private:
    // As the engine does: a name that does not fit with its zero is error 21.
    static void Copy(const std::string& name, char* buffer, int* size) {
        // With *size at 64, a 63-character name fills all 64 bytes. A 64-character name needs 65,
        // so *size is set to 65 and the exception is thrown.
        if (static_cast<int>(name.size()) + 1 > *size) {
            *size = static_cast<int>(name.size()) + 1;
            throw FakeExc(21, "Buffer too small", "System");
        }
        memcpy(buffer, name.c_str(), name.size() + 1);
    }
    std::vector<Board> boards_;
    std::vector<std::vector<std::unique_ptr<FakeFlash>>> flashes_;
};

// A TIM description holding only a name, a code and some integer keys.
class FakeTim : public CQelTimRecord {
  public:
    FakeTim(std::string name, uint32_t code, std::map<std::string, int> ints)
        : name_(std::move(name)), code_(code), ints_(std::move(ints)) {}
    const char* Name() const override { return name_.c_str(); }
    uint32_t Code() const override { return code_; }
    // Ignores its arguments and always returns 1.
    int GetEntry(const char*, TIMRec*, int) const override { return 1; }
    // The default argument is ignored, so a missing key always throws except_int_not_found.
    // Callers must handle that, as the QT-BARE description in the fixture does.
    int GetInt(const char* key, int) const override {
        auto found = ints_.find(key);
        if (found == ints_.end())
            throw except_int_not_found(key);
        return found->second;
    }
    // Every string lookup throws, whatever the key.
    const char* GetString(const char* key, const char*) const override {
        throw except_str_not_found(key);
    }

  private:
    std::string name_;
    uint32_t code_;
    std::map<std::string, int> ints_;
};

class FakeTimDatabase : public CQelTimInfo {
  public:
    // Appends to the list, so At follows insertion order. FindByName and Find return the first
    // match.
    void Add(const std::string& name, uint32_t code, std::map<std::string, int> ints) {
        tims_.push_back(std::make_unique<FakeTim>(name, code, std::move(ints)));
    }
    const char* Version() const override { return "fake"; }
    uint32_t Count() const override { return static_cast<uint32_t>(tims_.size()); }
    // Exact, case-sensitive comparison. Returns nullptr when no name matches.
    CQelTimRecord* FindByName(const char* name) const override {
        for (const auto& tim : tims_)
            if (name == std::string(tim->Name()))
                return tim.get();
        return nullptr;
    }
    CQelTimRecord* At(uint32_t index) const override { return tims_.at(index).get(); }
    const char* DataFolder() const override { return ""; }
    // Returns a fixed text for a code that no description has.
    const char* NameOf(uint32_t code) const override {
        const CQelTimRecord* tim = Find(code);
        return tim ? tim->Name() : "Unknown TIM type";
    }
    CQelTimRecord* Find(uint32_t code) const override {
        for (const auto& tim : tims_)
            if (tim->Code() == code)
                return tim.get();
        return nullptr;
    }

  private:
    std::vector<std::unique_ptr<FakeTim>> tims_;
};

// Records posts and questions; answers from a queue, else the default answer.
class FakeHost : public IKovraHost {
  public:
    void Post(KovraCommand command) override {
        const std::lock_guard<std::mutex> guard(mutex_);
        posted.push_back(command);
    }
    // Every question is recorded, even when a queued answer is used. Queued answers are used first
    // in, first out, so they must be pushed in the order the questions will come.
    KovraMessage::Answer Ask(const KovraMessage& message) override {
        const std::lock_guard<std::mutex> guard(mutex_);
        asked.push_back(message);
        if (answers.empty())
            return message.defaultAnswer;
        const KovraMessage::Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Returns everything posted so far and leaves the list empty. A test can drop the posts from
    // setup and then check only what follows.
    std::vector<KovraCommand> TakePosted() {
        const std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(posted, {});
    }
    // Counts the posts in the list as it stands. Posts already removed by TakePosted are not
    // counted.
    int Count(KovraCommand command) const {
        int n = 0;
        for (KovraCommand c : posted) n += c == command;
        return n;
    }

    // Public, so tests can read what was posted and asked, and queue answers directly.
    std::vector<KovraCommand> posted;
    std::vector<KovraMessage> asked;
    std::deque<KovraMessage::Answer> answers;

  private:
    std::mutex mutex_;
};

}  // namespace kovra_test
