// tnc/monitor.cpp: being written.
