#pragma once
// The report document: the accounts of the walk in walk order, the machine serial number, the
// print engine, the reset time and the report-printed flag (set by the first successful print,
// never cleared). The accounts are a list of blocks: appending never moves the ones read.
#include <deque>
#include <optional>

#include "PrintEngine.h"
#include "Records.h"

namespace lorrim {

class CLorrin32Doc {
public:
    explicit CLorrin32Doc(PrintEngineApi& engine) : engine_(engine) {}
    ~CLorrin32Doc() { accounts.clear(); }

    // A new document opens the print engine; a failure is told and the tool goes on.
    bool OnNewDocument();
    // Closing the document closes the engine.
    void OnCloseDocument();
    PrintEngineApi& Engine() { return engine_; }

    std::deque<CAccount> accounts;
    CSerialNumber serialNumber;
    std::optional<DateTime> resetTime;  // none until the machine reports one
    bool reportPrinted = false;

private:
    PrintEngineApi& engine_;
};

}  // namespace lorrim
