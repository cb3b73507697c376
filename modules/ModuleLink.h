#pragma once
// What a module needs from the connector that serves it. The connector
// implements it; tests use a small fake.
class TZRMModule;

struct IModuleLink {
    virtual ~IModuleLink() = default;

    // The link is open; requests are queued only then. Called from the main
    // thread and the connector thread.
    virtual bool IsOpen() const = 0;

    // A command-2 reply reported a new address for m (main thread). The
    // connector empties fromAddr's slot when it holds m and puts m into
    // toAddr's slot; the module calls this only for toAddr 0..16.
    virtual void MoveSlot(TZRMModule *m, int fromAddr, int toAddr) = 0;

    // A request was queued for a module on this link (any thread, called
    // outside the module's lock): lets the connector wake its thread.
    virtual void RequestQueued() {}

    // How many modules the link serves (any thread): a module's turn comes
    // once a sweep over them.
    virtual int ModulesServed() const { return 1; }
};
