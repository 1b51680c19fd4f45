// The fault schedule of the serial soaks: every fault the machine's end of the datalink can
// inject, one after another in a fixed turn, each armed only once the one before has fired (the
// PC runs ahead of the peer, and two faults on one frame, a halved frame sent twice, are a line
// the one-byte check cannot guard).
#pragma once

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DatalinkPeer.h"

namespace tkv_bench {

// The soak process's resident memory in kB, -1 when it cannot be read.
inline long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class LineFaults {
public:
    static constexpr long kFaultEvery = 20;      // PC packets between two faults
    static constexpr long kSilenceEvery = 1000;  // PC packets between two silences

    explicit LineFaults(tkvpeer::DatalinkPeer& peer) : peer_(peer) {}

    // Restricts the turn to some kinds, by their digits 0 to 7 in the turn's order (a post-mortem
    // run that wants one kind of fault often); empty or no digit: every kind.
    void SetKinds(const std::string& digits) {
        kinds_.clear();
        for (char c : digits)
            if (c >= '0' && c <= '7') kinds_.push_back(c - '0');
    }

    // Counts a fault line from the peer (its fault report, on the peer's thread).
    void Fired() { fired_.fetch_add(1); }

    // Arms the next fault of the turn unless the last armed one has not fired yet; true when
    // armed. `what` names it.
    bool ArmNext(std::string* what = nullptr) {
        if (fired_.load() < armed_) return false;
        const long n = count_++;
        const int kind = kinds_.empty() ? static_cast<int>(n % 8) : kinds_[static_cast<std::size_t>(n) % kinds_.size()];
        switch (kind) {
            case 0:
                peer_.DropAcks(1);
                armed_ += 1;
                Say(what, "one ACK dropped");
                break;
            // Beyond the PC's ACK wait of 1500 ms.
            case 1:
                peer_.DelayAcks(1, 1700);
                armed_ += 1;
                Say(what, "one ACK delayed 1700 ms");
                break;
            // Every transmission's ACK: the PC gives the packet up.
            case 2:
                peer_.DropAcks(3);
                armed_ += 3;
                Say(what, "three ACKs dropped");
                break;
            case 3:
                peer_.CorruptNextCheckByte();
                armed_ += 1;
                Say(what, "a bad check byte");
                break;
            case 4:
                peer_.HalveNextFrame();
                armed_ += 1;
                Say(what, "a halved frame");
                break;
            case 5:
                peer_.DuplicateNextFrame();
                armed_ += 1;
                Say(what, "a frame sent twice");
                break;
            case 6:
                peer_.SendAnnouncedLength(1 + (count_ * 53) % 600);
                Say(what, "a length announced and never sent");
                break;
            case 7:
                peer_.SendStaleAck();
                Say(what, "a stale ACK");
                break;
        }
        return true;
    }
    long count() const { return count_; }

private:
    static void Say(std::string* what, const char* text) {
        if (what) *what = text;
    }
    tkvpeer::DatalinkPeer& peer_;
    std::atomic<long> fired_{0};
    long armed_ = 0;
    long count_ = 0;
    std::vector<int> kinds_;
};

}  // namespace tkv_bench
