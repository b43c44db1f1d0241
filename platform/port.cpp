// platform/port.cpp: being written.
