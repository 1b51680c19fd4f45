#pragma once
// The report document: the accounts of the walk in walk order, the machine serial number, the
// print engine, the reset time and the report-printed flag (set by the first successful print,
// never cleared).
#include <optional>
#include <vector>

#include "PrintEngine.h"
#include "Records.h"

namespace lorrim {

class CLorrin32Doc {
public:
    explicit CLorrin32Doc(PrintEngineApi& engine) : engine_(engine) { accounts.reserve(10); }
    ~CLorrin32Doc() { accounts.clear(); }

    // A new document opens the print engine; a failure is told and the tool goes on.
    bool OnNewDocument();
    // Closing the document closes the engine.
    void OnCloseDocument();
    PrintEngineApi& Engine() { return engine_; }

    std::vector<CAccount> accounts;
    CSerialNumber serialNumber;
    std::optional<DateTime> resetTime;  // none until the machine reports one
    bool reportPrinted = false;

private:
    PrintEngineApi& engine_;
};

}  // namespace lorrim
