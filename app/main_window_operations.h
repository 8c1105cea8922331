#pragma once
// The window operations (batch/window_operations.h) over the main window's widgets: how the
// batch run and the drop intake read and fill the form, show messages and progress.

#include <memory>

#include "batch/window_operations.h"

namespace zx {

class MainWindow;

// Operations on `window`, which must outlive them. Once the window is closing they touch
// nothing.
std::unique_ptr<WindowOperations> MakeMainWindowOperations(MainWindow& window);

}  // namespace zx
