// Inputs of the tests are no sources.
