#pragma once
// The report tool's window messages. One number means different things in different windows:
// each window handles its own, never routed by number alone.
#include <cstdint>

#include "platform/Types.h"

namespace lorrim {

// Frame
inline constexpr UINT kFrameLinkUp = 1037;  // notification category 97
inline constexpr UINT kFrameTimer = 1;      // timer id: one tick a second

// PIN dialog
inline constexpr UINT kPinAccountReturn = 1037;  // TripleAAccountReturn
inline constexpr UINT kPinRights = 1038;         // TripleAAccountAVPSeq with attribute 116
inline constexpr UINT kPinReadSerial = 1039;
inline constexpr UINT kPinSerialReply = 1040;  // SMServiceAVPSeq with attribute 136
inline constexpr UINT kPinSetSerial = 1041;

// View
inline constexpr UINT kViewFindReply = 1037;    // ignored
inline constexpr UINT kViewLinkState = 1038;    // notification category 32: 2 lost, 3 alive
inline constexpr UINT kViewAccount = 1039;      // one account's attributes
inline constexpr UINT kViewFound = 1040;        // notification category 29: the next account
inline constexpr UINT kViewAccount0 = 1041;     // account 0's attributes
inline constexpr UINT kViewResetTime = 1042;    // TripleAServiceAVPSeq with attribute 73
inline constexpr UINT kViewSerial = 1043;       // SMServiceAVPSeq with attribute 136
inline constexpr UINT kViewReadAccount = 1044;  // wParam type, lParam number
inline constexpr UINT kViewFindNext = 1045;     // wParam type, lParam number
inline constexpr UINT kViewReadAccount0 = 1046;
inline constexpr UINT kViewReadResetTime = 1047;
inline constexpr UINT kViewReadSerial = 1048;
inline constexpr UINT kViewWriteDatabase = 1049;
inline constexpr UINT kViewPrint = 1050;
inline constexpr UINT kViewError = 1051;    // wParam code, lParam kind (1 database, 2 engine,
                                            // kErrorWalkCut)
inline constexpr LPARAM kErrorWalkCut = 3;  // the link was lost while the walk ran
inline constexpr UINT kViewReady = 1052;
inline constexpr UINT kViewLinkBack = 1053;  // notification category 97
inline constexpr UINT kViewGuardTimer = 2;   // timer id: the walk's reply guard

// Notification categories
inline constexpr std::uint32_t kCategoryFound = 29;
inline constexpr std::uint32_t kCategoryLink = 32;
inline constexpr std::uint32_t kCategoryLinkUp = 97;

// Control ids, the widgets' object names ("id1003" ...)
inline constexpr int kIdAdministration = 1003;
inline constexpr int kIdUsage = 1004;
inline constexpr int kIdStatus = 1014;
inline constexpr int kIdLogon = 1015;
inline constexpr int kIdReport = 1024;
inline constexpr int kIdPin = 1008;
inline constexpr int kIdSerial = 1025;
inline constexpr int kIdSource = 1026;
inline constexpr int kIdDestination = 1019;
inline constexpr int kIdBrowse = 1020;
inline constexpr int kIdAccessFormat = 1027;
inline constexpr int kIdCsvFormat = 1028;
inline constexpr int kMenuSetup = 32773;
inline constexpr int kMenuPrintSetup = 57606;
inline constexpr int kMenuSaveReport = 32776;
inline constexpr int kMenuExit = 57665;
inline constexpr int kMenuAbout = 57664;

}  // namespace lorrim
