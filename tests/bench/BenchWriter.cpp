// A second process on the same bench: programs half of each of the first
// four sectors of module 0 again and again, in a session of its own each
// round (waiting while the other process holds the module). Arguments:
// state folder, description file, half (0 or 1), rounds.
#include "BenchClient.h"
#include "TestBench.h"

#include <sched.h>

#include <cstdio>
#include <cstdlib>

using namespace benchtest;

namespace {

class Writer : public BenchTest {
  public:
    int Main(const std::string& state, const std::string& description, int half, int rounds) {
        BenchOptions o;
        o.descriptionPath = description;
        o.stateFolder = state;
        if (QelBenchCreate(o, &app_) != kOk)
            return 2;
        int rc = 0;
        for (int r = 0; r < rounds && rc == 0; ++r) {
            IDspUser* session = WaitForSession();
            if (!session)
                return 5;
            {
                Client c(app_, 0, 0);  // the session's DSP user
                if (StartProgrammer(c) != 0)
                    rc = 3;
                std::vector<Rec> recs;
                for (uint32_t s = 0; s < 4; ++s)
                    recs.push_back({0, s * kSector + half * (kSector / 2),
                                    std::vector<uint8_t>(kSector / 2, static_cast<uint8_t>(r))});
                if (rc == 0 && Program(c, recs) != 0)
                    rc = 4;
            }
            session->Release();
        }
        app_->Release();
        app_ = nullptr;
        return rc;
    }
    void TestBody() override {}

  private:
    // Module 0's DSP user once the other process has let the module go.
    IDspUser* WaitForSession() {
        IDspBoards* boards = nullptr;
        IDspBoard* board = nullptr;
        IDspTasks* tasks = nullptr;
        IDspTask* task = nullptr;
        if (app_->GetDspBoards(&boards) != kOk || boards->Item(0, &board) != kOk ||
            board->GetDspTasks(&tasks) != kOk || tasks->Item(0, &task) != kOk)
            return nullptr;
        IDspUser* user = nullptr;
        HResult hr;
        while ((hr = task->GetDspUser(&user)) == kModuleHeld) sched_yield();
        task->Release();
        tasks->Release();
        board->Release();
        boards->Release();
        return hr == kOk ? user : nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_writer STATE DESCRIPTION HALF ROUNDS\n");
        return 1;
    }
    Writer w;
    return w.Main(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
}
