// Placeholder translation unit for a module that has only headers so far.
