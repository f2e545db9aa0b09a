// Small hand-driven automation objects: they count references, record the
// calls made on them and let a test deliver notifications itself, on the
// thread it chooses. The bench model covers the rest.
#pragma once

#include "DebuggerAutomation.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace ccs_test {

using namespace qel::automation;

// Reference counting and QueryInterface over a table of identifiers. The
// object is never deleted by Release: the test owns it and checks the count.
template <class... Interfaces>
class FakeObject : public Interfaces... {
  public:
    // A null out gives kPointer. Otherwise *out is cleared before any failure return, and
    // refuseAll makes every query fail.
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr)
            return kPointer;
        *out = nullptr;
        if (refuseAll)
            return kNoInterface;
        void* found = nullptr;
        ((iid == Interfaces::kIid ? (found = static_cast<Interfaces*>(this), 0) : 0), ...);
        // IUnknown resolves to the first listed interface, so identity comparisons see one
        // pointer.
        if (found == nullptr && iid == IUnknown::kIid)
            found = FirstInterface();
        if (found == nullptr)
            return kNoInterface;
        // A reference is added only on success, matching the caller's later Release.
        AddRef();
        *out = found;
        return kOk;
    }
    uint32_t AddRef() override { return ++refs; }
    // Never deletes; the count is only checked by tests.
    uint32_t Release() override { return --refs; }

    // Starts at 1 for the creator's reference, so a balanced test ends back at 1.
    std::atomic<int32_t> refs{1};
    bool refuseAll = false;

  private:
    void* FirstInterface() {
        // The first listed interface, as the IUnknown identity.
        return static_cast<std::tuple_element_t<0, std::tuple<Interfaces...>>*>(this);
    }
};

class FakeValue : public FakeObject<IDspValue> {
  public:
    HResult GetValue(uint32_t* value) override {
        *value = number;
        return kOk;
    }
    HResult SetValue(uint32_t value) override {
        number = value;
        return kOk;
    }
    HResult Assign(IDspValue* source) override {
        ++assigns;
        // Copies only the number from source; type is left unchanged.
        return source->GetValue(&number);
    }
    HResult GetType(int32_t* typeCode) override {
        *typeCode = type;
        return kOk;
    }
    uint32_t number = 0;
    // Starts as kTypeData32, which CreateValue overwrites with the requested type.
    int32_t type = kTypeData32;
    int assigns = 0;
};

class FakeMemory : public FakeObject<IDspMemory> {
  public:
    HResult SetValue(IDspValue* value, int32_t index) override {
        uint32_t v = 0;
        value->GetValue(&v);
        // index counts 32-bit words, so index 2 writes bytes 8 to 11. An index past the buffer
        // gives kInvalidArg through WriteBytes.
        return SetWord(uint32_t(index) * 4, v);
    }
    HResult GetWord(uint32_t byteOffset, uint32_t* word) override {
        // With the default 16 bytes, offsets 0 to 12 are valid.
        if (byteOffset + 4 > bytes.size())
            return kInvalidArg;
        std::memcpy(word, bytes.data() + byteOffset, 4);
        return kOk;
    }
    HResult Assign(IDspMemory* source) override {
        ++assigns;
        uint32_t size = 0;
        source->GetSize(&size);
        // Resizes to the source's size and zero-fills before copying, so ReadBytes writes into a
        // buffer of exactly that length.
        bytes.assign(size, 0);
        source->GetAddress(&address);
        return source->ReadBytes(0, bytes.data(), size);
    }
    HResult GetAddress(uint32_t* out) override {
        *out = address;
        return kOk;
    }
    HResult GetSize(uint32_t* size) override {
        *size = uint32_t(bytes.size());
        return kOk;
    }
    HResult ReadBytes(uint32_t offset, void* buffer, uint32_t length) override {
        // The bounds check is the same for writes; a range past the buffer gives kInvalidArg and
        // copies nothing.
        if (offset + length > bytes.size())
            return kInvalidArg;
        std::memcpy(buffer, bytes.data() + offset, length);
        return kOk;
    }
    HResult WriteBytes(uint32_t offset, const void* buffer, uint32_t length) override {
        if (offset + length > bytes.size())
            return kInvalidArg;
        std::memcpy(bytes.data() + offset, buffer, length);
        return kOk;
    }
    HResult SetWord(uint32_t byteOffset, uint32_t word) override {
        return WriteBytes(byteOffset, &word, 4);
    }
    uint32_t address = 0;
    // Sixteen zero bytes unless CreateMemory or Assign resizes the buffer.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);
    int assigns = 0;
};

// One connection point that keeps its advised sinks.
class FakeConnectionPoint : public FakeObject<IConnectionPoint> {
  public:
    // The events interface this point serves.
    explicit FakeConnectionPoint(const Guid& iid) : events(iid) {}
    HResult GetConnectionInterface(Guid* iid) override {
        *iid = events;
        return kOk;
    }
    // The sink is queried for the events interface, and that typed pointer is stored, keeping the
    // reference QueryInterface added. A refusal, or a sink without the interface, gives
    // kCannotConnect.
    HResult Advise(IUnknown* sink, uint32_t* cookie) override {
        if (refuseAdvise)
            return kCannotConnect;
        IUnknown* typed = nullptr;
        if (Failed(sink->QueryInterface(events, reinterpret_cast<void**>(&typed))))
            return kCannotConnect;
        std::lock_guard<std::mutex> lock(mutex);
        *cookie = ++lastCookie;
        sinks[*cookie] = typed;
        ++advises;
        return kOk;
    }
    HResult Unadvise(uint32_t cookie) override {
        // An unknown or already removed cookie gives kNotConnected.
        IUnknown* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = sinks.find(cookie);
            if (it == sinks.end())
                return kNotConnected;
            sink = it->second;
            sinks.erase(it);
        }
        // Released after the lock is dropped, so the lock is not held while the sink runs its
        // Release.
        sink->Release();
        return kOk;
    }
    // The sinks now advised, as the events interface, each with a reference
    // the caller releases.
    template <class Events>
    std::vector<Events*> Sinks() {
        // Each sink gets a reference here, so one unadvised during delivery stays valid until the
        // caller releases it.
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Events*> out;
        for (auto& [cookie, sink] : sinks) {
            sink->AddRef();
            out.push_back(static_cast<Events*>(sink));
        }
        return out;
    }
    // Identities only, no references.
    std::vector<IUnknown*> SinkPointers() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<IUnknown*> out;
        // No references are added; the pointers are for identity comparisons only.
        for (auto& [cookie, sink] : sinks) out.push_back(sink);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sinks.size();
    }

    Guid events;
    bool refuseAdvise = false;
    int advises = 0;
    std::mutex mutex;
    uint32_t lastCookie = 0;
    // Maps cookie to sink, holding one reference per entry until Unadvise.
    std::map<uint32_t, IUnknown*> sinks;
};

// Connection points for a set of events interfaces.
class FakeEventsSource {
  public:
    explicit FakeEventsSource(std::vector<Guid> offered) {
        // One point per offered identifier; the source owns the points and deletes them directly,
        // whatever their reference counts.
        for (const Guid& iid : offered) points.emplace_back(new FakeConnectionPoint(iid));
    }
    ~FakeEventsSource() {
        for (FakeConnectionPoint* p : points) delete p;
    }
    FakeConnectionPoint* Find(const Guid& iid) {
        // A linear search; nullptr means the interface is not offered.
        for (FakeConnectionPoint* p : points)
            if (p->events == iid)
                return p;
        return nullptr;
    }
    // Runs call on every sink of the events interface.
    template <class Events>
    std::vector<HResult> Fire(const std::function<HResult(Events*)>& call) {
        std::vector<HResult> results;
        // If the interface is not offered, or nothing is advised, no call runs and the result is
        // empty.
        if (FakeConnectionPoint* p = Find(Events::kIid)) {
            // The sinks are copied under the lock and called without it, in cookie order, so a
            // sink may Unadvise during its own call.
            for (Events* sink : p->Sinks<Events>()) {
                results.push_back(call(sink));
                sink->Release();
            }
        }
        return results;
    }
    std::vector<FakeConnectionPoint*> points;
};

class FakeUser : public FakeObject<IDspUser, IConnectionPointContainer> {
  public:
    // By default every interface in kUserEventsIids is offered.
    explicit FakeUser(std::vector<Guid> offered = {std::begin(kUserEventsIids),
                                                   std::end(kUserEventsIids)})
        : source(std::move(offered)) {}

    HResult FindConnectionPoint(const Guid& iid, IConnectionPoint** point) override {
        FakeConnectionPoint* p = source.Find(iid);
        // An interface left out of offered is reported as kNoConnection, which is how a partial
        // user lacks one point.
        if (p == nullptr)
            return kNoConnection;
        // The caller's reference; the point is still deleted only by the source.
        p->AddRef();
        *point = p;
        return kOk;
    }
    HResult CreateMemory(IDspValue* address, uint32_t size, int32_t, IDspMemory** out) override {
        // Logged before the null check, so even a refused call appears in Calls().
        Record("CreateMemory");
        if (address == nullptr)
            return kPointer;
        auto* m = new FakeMemory();
        address->GetValue(&m->address);
        m->bytes.assign(size, 0);
        // Kept in created and deleted by the destructor, not by Release.
        created.emplace_back(m);
        *out = m;
        return kOk;
    }
    HResult CreateValue(int32_t type, uint32_t value, IDspValue** out) override {
        Record("CreateValue");
        auto* v = new FakeValue();
        v->type = type;
        v->number = value;
        values.emplace_back(v);
        *out = v;
        return kOk;
    }
    HResult Run(const char* text) override { return Record(std::string("Run:") + text); }
    HResult RunEx(const char* text, int32_t count) override {
        return Record(std::string("RunEx:") + text + ":" + std::to_string(count));
    }
    HResult Halt() override { return Record("Halt"); }
    HResult Reset() override { return Record("Reset"); }
    HResult GetProcessorId(uint32_t* id) override {
        *id = 0x01C05008;
        return Record("GetProcessorId");
    }
    HResult Load(const char* path, VariantBool flag) override {
        // The flag is logged as its number, so the test expects "Load:/p.out:0".
        return Record(std::string("Load:") + path + ":" + std::to_string(flag));
    }
    HResult GetExecState(int32_t* state) override {
        *state = kExecRunning;
        return Record("GetExecState");
    }
    HResult ReadMem(IDspMemory*, VariantBool f1, VariantBool f2) override {
        // The memory argument is ignored; only the two flags are logged.
        return Record("ReadMem:" + std::to_string(f1) + ":" + std::to_string(f2));
    }
    HResult WriteMem(IDspMemory*, VariantBool f1, VariantBool f2) override {
        return Record("WriteMem:" + std::to_string(f1) + ":" + std::to_string(f2));
    }

    // Every request goes through here: it is logged, then onRequest runs
    // (a test delivers notifications from it), then the answer is `refuse`
    // or kOk.
    HResult Record(const std::string& call) {
        {
            // Only the logging is locked, not onRequest. A notification sent from onRequest can
            // make the user call the fake again, and holding this non-recursive mutex then would
            // deadlock.
            std::lock_guard<std::mutex> lock(callMutex);
            calls.push_back(call);
        }
        if (onRequest)
            onRequest(call);
        // Read after onRequest runs, so a test's callback could still change the answer.
        return refuse;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(callMutex);
        // Returns a copy, so the caller can iterate while other threads keep logging.
        return calls;
    }
    ~FakeUser() {
        // Deletes every created memory and value whatever its reference count.
        for (FakeMemory* m : created) delete m;
        for (FakeValue* v : values) delete v;
    }

    FakeEventsSource source;
    // Runs on the thread that made the request, after the call is logged.
    std::function<void(const std::string&)> onRequest;
    HResult refuse = kOk;
    std::mutex callMutex;
    std::vector<std::string> calls;
    std::vector<FakeMemory*> created;
    std::vector<FakeValue*> values;
};

}  // namespace ccs_test
