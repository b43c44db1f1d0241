// platform/signals.cpp: being written.
