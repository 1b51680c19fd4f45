#pragma once
// Everything of the platform layer.
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Mutex.h"
#include "platform/Process.h"
#include "platform/Queue.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Types.h"
#include "platform/Wait.h"
#include "platform/Window.h"
