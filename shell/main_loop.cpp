// shell/main_loop.cpp: being written.
