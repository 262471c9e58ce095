# The Windows form: the OS layer, the services' Windows parts, the dispatch, zarn-invoke.exe,
# and zarn.exe with its resources.
