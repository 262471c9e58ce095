# The application configuration and the capability "default".
