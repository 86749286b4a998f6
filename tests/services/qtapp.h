#pragma once
// A Qt application object of the given kind for the length of one test.
template <typename App>
class TestApp {
public:
    TestApp() : app(argc, argv) {}

private:
    int argc = 1;
    char name[16] = "services_tests";
    char* argv[2] = {name, nullptr};

public:
    App app;
};
