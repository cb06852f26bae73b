// What yvlconv asks of the terminal: whether a standard stream is one, and its width.
#pragma once

// fd is 0, 1 or 2.
bool IsTerminal(int fd);
// Columns of the terminal that stderr shows on, asked anew at each call so that the progress
// line follows a resize; 80 when it cannot be known.
int TerminalColumns();
