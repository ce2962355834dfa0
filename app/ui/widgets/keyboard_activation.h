#pragma once

class QWidget;

// Enter and Return activate every button under `root` that has the keyboard focus, as Space does.
// (Qt's push buttons take Enter only in dialogs, and tool buttons never do.)
void activateButtonsOnEnter(QWidget* root);
