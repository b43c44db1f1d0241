// platform/idle.cpp: being written.
