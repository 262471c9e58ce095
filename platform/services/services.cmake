# Capability check and the platform's window, shell, HTTP, opener and app services.
