// tnc/kiss_log.cpp: being written.
