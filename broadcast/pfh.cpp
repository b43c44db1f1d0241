// broadcast/pfh.cpp: being written.
