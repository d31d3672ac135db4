// The transfer entry points arrive with the TCP/IP issue.
