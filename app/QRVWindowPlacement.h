#pragma once

class QWidget;

// Where the shell's own windows appear on the screen.
class QRVWindowPlacement
{
public:
    // Puts the window at its size in the middle of the screen it is on (the primary screen when it
    // is on none yet), a little above the centre as the platform's windows are, so that its top
    // part catches the eye first.
    static void centerWindow(QWidget *window);
};
