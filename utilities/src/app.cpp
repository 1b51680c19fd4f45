/*
 * Keeps the one library object, loads its lookup tables and answers queries from them.
 * InitAmbrelDLL fills the tables under an exclusive lock, then reads the session record and starts
 * the trail under another; queries share the table lock and copy their answer out. Until a table
 * has loaded, its queries give an unknown-code text, 0 or an empty string. The object's locks are
 * never nested, and boxes wait until they are released.
 */
#include "app.h"

#include "Ambrel32.h"
#include "string_table.h"

#include <atomic>
#include <cstdio>

namespace ambrel {
namespace {

std::atomic<CAmbrelApp*> g_app{nullptr};
std::mutex g_appCreate;

template <typename Table>
std::unique_ptr<CCsvFile> Open(const std::string& path) {
    return std::make_unique<Table>(path);
}

struct TableFile {
    const char* file;
    uint32_t errorString;
    std::unique_ptr<CCsvFile> (*open)(const std::string&);
};

// The order must match TableIndex, because the queries cast by position: the first two entries as
// CCodeTable, the last two as CNamedIdTable.
const TableFile kTables[4] = {
    {"FLTCODE.CSV", kIdsFaultReadError, &Open<CFaultCodeTable>},
    {"STATUS.CSV", kIdsStatusReadError, &Open<CStatusTable>},
    {"SERVICE.CSV", kIdsServiceReadError, &Open<CServiceTable>},
    {"MODULE.CSV", kIdsModuleReadError, &Open<CModuleTable>},
};

// Negative numbers turn into large unsigned ones, so -1 prints as 4294967295; 3, 7, 12 puts the id
// 03-007-12 after the text.
std::string UnknownText(uint32_t stringId, int32_t a, int32_t b, int32_t c) {
    char id[AMBREL_TEXT_SIZE];
    GetIdString(uint32_t(a), uint32_t(b), uint32_t(c), id);
    return std::string(LoadString(stringId)) + " " + id;
}

}  // namespace

CAmbrelApp& CAmbrelApp::Instance() {
    CAmbrelApp* app = g_app.load(std::memory_order_acquire);
    if (app) return *app;
    std::lock_guard<std::mutex> guard(g_appCreate);
    app = g_app.load(std::memory_order_relaxed);
    if (!app) {
        app = new CAmbrelApp;
        // Release pairs with the acquire load above, so a thread that sees the pointer also sees
        // the finished object.
        g_app.store(app, std::memory_order_release);
    }
    return *app;
}

// The next Instance call creates the new object; references taken earlier dangle, so nothing else
// may be using the library.
void CAmbrelApp::ResetForTests() {
    std::lock_guard<std::mutex> guard(g_appCreate);
    delete g_app.exchange(nullptr);
}

int32_t CAmbrelApp::InitAmbrelDLL() {
    {
        std::lock_guard<std::mutex> guard(countLock_);
        ++users_;
        initialised_ = true;
    }
    BoxQueue boxes;
    {
        std::unique_lock<std::shared_mutex> guard(tablesLock_);
        try {
            for (size_t i = 0; i < tables_.size(); ++i) {
                if (tables_[i].IsLoaded()) continue;
                std::string path = CLookupTable::BuildPath(kTables[i].file);
                // A table left from a failed read is replaced by a fresh one, so its partly read
                // rows are dropped.
                tables_[i].Set(kTables[i].open(path), kTables[i].errorString);
                // A read error is handled inside Load, so the loop goes on to the next table,
                // unlike an error on opening.
                tables_[i].Load(boxes.Sink());
            }
        } catch (const platform::FileError&) {
            // A table that cannot be opened ends this attempt; the rest wait for the next.
            boxes.Sink()({BoxRequest::Kind::Standard, LoadString(kIdsInitFailed), {}, kStyleOk});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Ambrel32: loading the tables failed: %s\n", e.what());
            boxes.Sink()({BoxRequest::Kind::Standard, LoadString(kIdsInitFailed), {}, kStyleOk});
        }
    }
    {
        std::lock_guard<std::mutex> guard(sessionLock_);
        session_.Read(boxes.Sink());
        if (session_.IsSession()) trail_.SetLoggerWithDirectory(true, session_.path, "sesslog", boxes.Sink());
    }
    // Suite boxes fetch the product name through sessionLock_, so showing them inside the block
    // above would deadlock.
    boxes.ShowAll();
    return 0;
}

void CAmbrelApp::Terminate() {
    std::lock_guard<std::mutex> guard(countLock_);
    if (users_ > 0) --users_;
}

int32_t CAmbrelApp::Users() const {
    std::lock_guard<std::mutex> guard(countLock_);
    return users_;
}

bool CAmbrelApp::Initialised() const {
    std::lock_guard<std::mutex> guard(countLock_);
    return initialised_;
}

std::string CAmbrelApp::FaultText(int32_t first, int32_t second, int32_t third) const {
    std::optional<std::string> text;
    {
        std::shared_lock<std::shared_mutex> guard(tablesLock_);
        if (auto* t = static_cast<const CCodeTable*>(tables_[kFault].Loaded())) text = t->Find(first, second, third);
    }
    if (!text || text->empty()) return UnknownText(kIdsUnknownFault, first, second, third);
    return *text;
}

// The first number decides where the three lookup numbers start: {2, 9, 4, 5, 6, 0} and {1, 4, 5,
// 6, 0, 0} both look up 4, 5, 6. A first number outside 1 to 8 looks up 0, 0, 0. id[5] is never
// read.
std::string CAmbrelApp::StatusText(const int32_t id[6]) const {
    int32_t k[3] = {0, 0, 0};
    switch (id[0]) {
        case 2:
        case 4:
        case 7:
            k[0] = id[2];
            k[1] = id[3];
            k[2] = id[4];
            break;
        case 1:
        case 3:
        case 5:
        case 6:
        case 8:
            k[0] = id[1];
            k[1] = id[2];
            k[2] = id[3];
            break;
        default: break;
    }
    std::optional<std::string> text;
    {
        std::shared_lock<std::shared_mutex> guard(tablesLock_);
        if (auto* t = static_cast<const CCodeTable*>(tables_[kStatus].Loaded())) text = t->Find(k[0], k[1], k[2]);
    }
    if (!text || text->empty()) return UnknownText(kIdsUnknownStatus, k[0], k[1], k[2]);
    return *text;
}

int32_t CAmbrelApp::ServiceId(const std::string& name) const {
    std::shared_lock<std::shared_mutex> guard(tablesLock_);
    auto* t = static_cast<const CNamedIdTable*>(tables_[kService].Loaded());
    return t ? t->IdOf(name) : 0;
}

std::string CAmbrelApp::ServiceName(int32_t id) const {
    std::shared_lock<std::shared_mutex> guard(tablesLock_);
    auto* t = static_cast<const CNamedIdTable*>(tables_[kService].Loaded());
    return t ? t->NameOf(id) : std::string();
}

int32_t CAmbrelApp::ModuleEnum(const std::string& name) const {
    std::shared_lock<std::shared_mutex> guard(tablesLock_);
    auto* t = static_cast<const CNamedIdTable*>(tables_[kModule].Loaded());
    return t ? t->IdOf(name) : 0;
}

std::string CAmbrelApp::ModuleName(int32_t moduleEnum) const {
    std::shared_lock<std::shared_mutex> guard(tablesLock_);
    auto* t = static_cast<const CNamedIdTable*>(tables_[kModule].Loaded());
    return t ? t->NameOf(moduleEnum) : std::string();
}

}  // namespace ambrel
