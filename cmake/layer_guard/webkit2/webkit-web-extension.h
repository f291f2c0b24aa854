// Code above platform/ reaches the system through platform/ only.
#error "webkit2/webkit-web-extension.h belongs to platform/: use its stand-in there"
