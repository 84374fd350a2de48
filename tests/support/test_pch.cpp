// Holds the precompiled GoogleTest and GoogleMock headers that every test
// program reuses; it defines nothing itself.
