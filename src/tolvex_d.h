#pragma once
// The program entry: the forms are created, the message loop runs until
// the main window closes.  Always returns 0.

int tolvex_d_main(int argc, char** argv);
