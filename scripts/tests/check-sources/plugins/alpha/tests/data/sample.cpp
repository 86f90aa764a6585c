// data, not a source
