// The suite's message box, without widgets: which buttons and pictures a style
// shows, the default button, and where everything goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ambrel::ui {

// Control ids of the box (dialog 102).
enum ControlId : int {
    kIdOk = 1023,
    kIdYes = 1009,
    kIdNo = 1010,
    kIdCancel = 1020,
    kIdAbort = 1011,
    kIdRetry = 1012,
    kIdIgnore = 1013,
    kIdLogo = 1004,
    kIdQuestion = 1005,
    kIdStop = 1006,
    kIdExclamation = 1007,
    kIdInformation = 1008,
};

// Results, as the standard message box gives them.
enum Result : int32_t {
    kResultOk = 1,
    kResultCancel = 2,
    kResultAbort = 3,
    kResultRetry = 4,
    kResultIgnore = 5,
    kResultYes = 6,
    kResultNo = 7,
};

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Rect&) const = default;
};

struct Size {
    int width = 0, height = 0;
};

// What the layout needs to know about the screen and the font.
struct Metrics {
    int screenWidth = 0, screenHeight = 0;
    int charHeight = 0;  // t
    Size button;         // push buttons (OK's size)
    Size logo;           // the logo picture button
    Size icon;           // the icon picture button
    // The size of the text word-wrapped within the given width.
    std::function<Size(const std::string& text, int maxWidth)> measure;
};

struct PlacedButton {
    int id = 0;
    const char* label = "";
    int32_t result = 0;
    Rect rect;
};

struct Layout {
    Rect dialog;  // on the screen
    Rect text;    // in the dialog
    Rect logo;
    int iconId = kIdQuestion;
    const char* iconName = "QUESTION";
    Rect icon;
    std::vector<PlacedButton> buttons;  // left to right
    int defaultButton = 0;              // id; 0 when no button is shown
};

// The button a style makes the default (its id), without any layout: 0 for a
// style that shows no buttons.
int DefaultButtonId(uint32_t style);

// The result a button id gives.
int32_t ResultOf(int buttonId);

Layout ComputeLayout(const Metrics& m, const std::string& text, uint32_t style);

}  // namespace ambrel::ui
