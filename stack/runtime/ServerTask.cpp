/*
 * Builds a server task whose channel bears the same name as the task.
 */
#include "runtime/ServerTask.h"

namespace tkv {

// name_ is declared before channel_, so the name is copied before it is moved.
ServerTask::ServerTask(Runtime& runtime, std::string name, int /*priority*/, std::uint16_t capacity, int /*stackSize*/)
    : name_(name), channel_(runtime, std::move(name), capacity) {}

ServerTask::~ServerTask() = default;

}  // namespace tkv
