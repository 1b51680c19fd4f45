#pragma once
// The driver's test of a phone number before it goes to the modem: only dial characters pass,
// so that a number taken from a dialog, a setup file or a client program cannot carry modem
// commands (";", "ATH", a carriage return). The driver checks every number it dials with it,
// and the interface manager checks a client's redial text with the same test before it drops
// the link for it. One static library that both link, so the two can never disagree.
#include <string>

namespace corbel {

// A phone number that holds only dial characters: digits, * # , ! @ ( ) - blanks, and the
// letters W P T in either case. Anything else could carry modem commands. Empty passes (the
// stored number is dialled).
bool IsDialableNumber(const std::string& number);

}  // namespace corbel
