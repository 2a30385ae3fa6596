package io.quorvel.agent;

import io.quorvel.interfaces.NativeInterface;
import java.net.InetAddress;

/**
 * The smallest agent for Java:
 *
 * <pre>Agent.Handler handler = Agent.protect(this::handle, "/opt/lib/libosyux.so");</pre>
 */
public final class Agent {
  private Agent() {}

  public interface Handler {
    String handle(String event, String requestId) throws Exception;
  }

  /** Starts the library, and returns {@code handler} with each call made an invocation. */
  public static Handler protect(Handler handler, String library) {
    // Loads libnet.so. The library can patch only what is already loaded.
    InetAddress.getLoopbackAddress();
    System.load(library);
    NativeInterface.initializeZERIV(library);

    return (event, requestId) -> {
      // Without an id and a name, the library takes the function's from the environment.
      NativeInterface.handleBeforeStart(null, null, null, requestId);
      try {
        if (!NativeInterface.handleIOFilter("input", event, null)) {
          throw new SecurityException("the input was blocked");
        }
        return handler.handle(event, requestId);
      } finally {
        NativeInterface.handleBeforeComplete();
      }
    };
  }
}
