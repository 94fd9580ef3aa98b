// vorncat: a command-line tool on the library's public API. See HelpText in Args.cpp.

#include <iostream>
#include <string>

#include "Platform/ComService/ComServiceVersion.h"

#include "Args.h"
#include "Bench.h"
#include "Demo.h"
#include "ExitCode.h"
#include "Interrupts.h"
#include "SessionPump.h"
#include "Url.h"

namespace {

int Usage(const std::string& error) {
    std::cerr << "vorncat: " << error << std::endl;
    return vorncat::ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The version of the library that was loaded, which is what a user of an install asks for.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << "vorncat " << Vorn::GetComServiceVersion() << std::endl;
        return vorncat::ExitSuccess;
    }
    vorncat::Args args;
    std::string error;
    if (!vorncat::ParseArgs(argc, argv, args, error)) return Usage(error);
    if (args.command == "help") {
        std::cout << vorncat::HelpText();
        return vorncat::ExitSuccess;
    }
    vorncat::InstallInterruptHandlers();
    if (args.command == "demo") return vorncat::RunDemo();

    vorncat::UrlUse use = args.command == "listen"  ? vorncat::UrlUse::Listen
                          : args.command == "bench" ? vorncat::UrlUse::Bench
                                                    : vorncat::UrlUse::Connect;
    vorncat::Url url;
    if (!vorncat::ParseUrl(args.url, use, url, error)) return Usage(error);
    if (args.command == "bench") return vorncat::RunBench(args, url);
    if (args.echo && url.transport->oneWay) {
        return Usage("--echo needs a two-way session, and UDP sessions are one-way");
    }
    vorncat::SessionPump pump(args, url, args.command == "listen");
    return pump.Run();
}
