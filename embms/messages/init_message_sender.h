// tavo::InitMessageSender: the empty marker request posted to the modem link's
// sender to create and connect its transport, or to reset the connection. Only
// its arrival at the sender's handler matters; it holds nothing and logs
// nothing, so any thread may build it and it needs no lock.
#ifndef EMBMS_MESSAGES_INIT_MESSAGE_SENDER_H_
#define EMBMS_MESSAGES_INIT_MESSAGE_SENDER_H_

namespace tavo {

class InitMessageSender {
 public:
  InitMessageSender() {}
};

}  // namespace tavo

#endif  // EMBMS_MESSAGES_INIT_MESSAGE_SENDER_H_
