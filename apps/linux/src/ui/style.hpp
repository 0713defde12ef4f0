// The application style sheet (the resource style.css): installed once per process for the default
// display, at the application's priority.
#pragma once

namespace nimbet::ui {

// Runs once per process; without a default display nothing happens (and a later call tries again).
void install_style_css();

}  // namespace nimbet::ui
