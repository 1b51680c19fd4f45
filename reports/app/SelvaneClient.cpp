/*
 * Forwards the calls of the LorrimClient interface to global client library functions, adapting
 * arguments where those functions take a pointer. It keeps no state of its own and hands the
 * library's result codes back unchanged, so callers such as the view depend only on the interface.
 */
#include "LorrimClient.h"
#include "Selvane32.h"

namespace lorrim {

namespace {

class SelvaneClient final : public LorrimClient {
public:
    // The leading :: is needed: without it the name would find this member first and the call
    // would recurse.
    std::int32_t InitSystem(std::int32_t a, std::int32_t b, std::int32_t loadType, const char* text) override {
        return ::InitSystem(a, b, loadType, text);
    }
    std::int32_t RegisterToTrellan() override { return ::RegisterToTrellan(); }
    std::int32_t SelvaneTerminateSession() override { return ::SelvaneTerminateSession(); }
    std::int32_t GetConnectionType() override { return static_cast<std::int32_t>(::SELVANEGetConnectionType()); }
    std::int32_t RegisterForNotify(HWND w, UINT m, std::uint32_t category) override {
        return ::SELVANERegisterForNotify(w, m, category);
    }
    std::int32_t UnRegisterForNotify(HWND w, UINT m, std::uint32_t category) override {
        return ::SELVANEUnRegisterForNotify(w, m, category);
    }
    // The library gets the address of the caller's object. The view passes a temporary here, which
    // lives just until the call returns.
    std::int32_t SMServiceLOAValues(HWND w, UINT m, const orvelxdr::AttributeSeq& list) override {
        return ::SMServiceLOAValues(w, m, &list);
    }
    // The extra level of indirection is a local variable, so its address is valid only during this
    // call.
    std::int32_t TripleAIfcGetAccountV1(HWND w, UINT m, const char* pin) override {
        // The record is a PINNumber: a pointer to the text.
        const char* record = pin;
        return ::TripleAIfcGetAccountV1(w, m, &record);
    }
    std::int32_t TripleAIfcAccountLOAValuesV1(HWND w, UINT m, const orvelxdr::TripleAAccountLOAParameters& p) override {
        return ::TripleAIfcAccountLOAValuesV1(w, m, &p);
    }
    std::int32_t TripleAIfcFindNextAccountV1(HWND w, UINT m, const orvelxdr::TripleAFindAccountParams& p) override {
        return ::TripleAIfcFindNextAccountV1(w, m, &p);
    }
    std::int32_t TripleAIfcLOAValuesV1(HWND w, UINT m, const orvelxdr::AttributeSeq& list) override {
        return ::TripleAIfcLOAValuesV1(w, m, &list);
    }
};

}  // namespace

std::unique_ptr<LorrimClient> MakeSelvaneClient() { return std::make_unique<SelvaneClient>(); }

}  // namespace lorrim
