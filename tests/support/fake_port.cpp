// tests/support/fake_port.cpp: being written.
