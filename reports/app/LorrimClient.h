#pragma once
// The client-library calls the report tool makes, behind an interface so that its logic runs
// against a recording client in tests. Each call with a reply target takes the window to answer
// and the reply message; the records are only read. Return values are ignored by the tool.
#include <cstdint>
#include <memory>

#include "OrvelXdr.hpp"
#include "platform/Types.h"

namespace lorrim {

class LorrimClient {
public:
    virtual ~LorrimClient() = default;
    virtual std::int32_t InitSystem(std::int32_t a, std::int32_t b, std::int32_t loadType, const char* text) = 0;
    virtual std::int32_t RegisterToTrellan() = 0;
    virtual std::int32_t SelvaneTerminateSession() = 0;
    virtual std::int32_t GetConnectionType() = 0;
    virtual std::int32_t RegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    virtual std::int32_t UnRegisterForNotify(HWND window, UINT message, std::uint32_t category) = 0;
    virtual std::int32_t SMServiceLOAValues(HWND window, UINT message, const orvelxdr::AttributeSeq& list) = 0;
    virtual std::int32_t TripleAIfcGetAccountV1(HWND window, UINT message, const char* pin) = 0;
    virtual std::int32_t TripleAIfcAccountLOAValuesV1(HWND window, UINT message,
                                                      const orvelxdr::TripleAAccountLOAParameters& p) = 0;
    virtual std::int32_t TripleAIfcFindNextAccountV1(HWND window, UINT message,
                                                     const orvelxdr::TripleAFindAccountParams& p) = 0;
    virtual std::int32_t TripleAIfcLOAValuesV1(HWND window, UINT message, const orvelxdr::AttributeSeq& list) = 0;
};

// The client over the real Selvane32 exports.
std::unique_ptr<LorrimClient> MakeSelvaneClient();

}  // namespace lorrim
