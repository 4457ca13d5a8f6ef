// A DLL that holds only a message table (PartialMessages.mc); this is its one function, since a
// DLL without code is not what the linker makes.
extern "C" __declspec(dllexport) int PartialMessages();

extern "C" __declspec(dllexport) int PartialMessages()
{
    return 0;
}
