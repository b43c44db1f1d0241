// tnc/serial.cpp: being written.
