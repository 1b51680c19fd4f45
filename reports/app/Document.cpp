/*
 * A new document drops the accounts and reset time but keeps serialNumber and reportPrinted, and
 * opens the engine that closing shuts.
 */
#include "Document.h"

#include "LorrimTexts.h"
#include "platform/MessageBox.h"

namespace lorrim {

bool CLorrin32Doc::OnNewDocument() {
    accounts.clear();
    resetTime.reset();
    if (engine_.Open()) return true;
    MessageBox(0, text::kNoEngine, text::kAppTitle, MB_OK);
    return true;
}

void CLorrin32Doc::OnCloseDocument() { engine_.Close(); }

}  // namespace lorrim
