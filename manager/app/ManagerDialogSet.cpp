/*
 * Builds two dialogs over one shared calls object and destroys both together.
 */
#include "ManagerDialogSet.h"

namespace trellan {

// Both dialogs are constructed from calls_, so it must be declared before them.
ManagerDialogSet::ManagerDialogSet(LoopbackDialogCalls::Fallbacks fallbacks, DialogPlace place)
    : calls_(std::move(fallbacks)), status_(calls_, place), jobQueue_(calls_, place) {}

ManagerDialogSet::~ManagerDialogSet() { DestroyAll(); }

void ManagerDialogSet::DestroyAll() {
    status_.Destroy();
    jobQueue_.Destroy();
}

}  // namespace trellan
