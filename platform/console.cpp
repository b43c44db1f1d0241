// platform/console.cpp: being written.
