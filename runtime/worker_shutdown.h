// Shutting the parked workers down before the host unloads the module. The
// runtime knows no host: the module's mexFunction installs the registrar,
// which hands shutDownWorkers to the host's mexAtExit.
#pragma once

namespace nlstack {

// Wakes and joins the parked workers. Idempotent and harmless when none
// ever started; the next parallel phase starts new ones. Not during a call.
void shutDownWorkers() noexcept;

// Called on the calling thread when a call starts the first workers (again
// after each shutdown), so that the host runs shutDownWorkers before it
// unloads the module. Null (the default) tells no one: the static
// destructor still shuts the workers down at unload or exit.
using ShutdownRegistrar = void (*)(void (*shutDown)());
void setShutdownRegistrar(ShutdownRegistrar registrar);

}  // namespace nlstack
