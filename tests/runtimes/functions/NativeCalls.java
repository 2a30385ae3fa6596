import static io.quorvel.interfaces.NativeInterface.*;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.concurrent.CountDownLatch;

/** The Java side of JavaTest.cpp. Its arguments are the library and the name of a method. */
public class NativeCalls {
  static final String ATTACK = "1' OR '1'='1";

  static void say(Object... answers) {
    var line = new StringBuilder("=>");
    for (Object answer : answers) line.append(' ').append(answer);
    System.out.print(line + "\n");
  }

  static boolean mayCall(String action) {
    return handleAPIFilter("request", "data", "s3", action, "bucket", "answer");
  }

  static void everyMethod() {
    handleBeforeStart("function-id", "function-name", "192.0.2.1", "request-id");
    say("version", isFunctionVersionAllowed());
    say("io", handleIOFilter("input", "plain", ATTACK), handleIOFilter("input", ATTACK, "plain"));
    say("injection", hasCodeInjection("plain"), hasCodeInjection(ATTACK));
    say("api", mayCall("GetObject"), mayCall("DeleteBucket"));
    say("http", handleHTTPFilter("request", "body", "GET", "https://shop.test/caf\u00e9", "443", ""),
        handleHTTPFilter("request", "body", "PUT", "https://shop.test/caf\u00e9", "443", ""));
    handleBeforeComplete();
  }

  static void nullStrings() {
    initializeZERIV(null);
    handleBeforeStart(null, null, null, null);
    say(handleIOFilter(null, null, null), hasCodeInjection(null),
        handleAPIFilter(null, null, null, null, null, null),
        handleHTTPFilter(null, null, null, null, null, null), handleIOFilter("input", ATTACK, null));
    handleBeforeComplete();
  }

  /** Each thread checks until GetObject is refused, which takes the policy that is yet to come. */
  static void refresh() throws Exception {
    handleBeforeStart(null, null, null, "first");
    var checking = new CountDownLatch(4);
    var threads = new ArrayList<Thread>();
    for (int i = 0; i < 4; ++i) {
      threads.add(new Thread(() -> {
        boolean atFirst = mayCall("GetObject");
        checking.countDown();
        boolean othersPassed = true;
        while (mayCall("GetObject")) othersPassed &= mayCall("PutObject") && !hasCodeInjection("a");
        say(atFirst, othersPassed, mayCall("GetObject"));
      }));
    }
    threads.forEach(Thread::start);
    checking.await();
    System.out.print("checking\n");
    while (threads.stream().anyMatch(Thread::isAlive)) {
      handleBeforeComplete();
      Thread.sleep(50);
      handleBeforeStart(null, null, null, "next");
    }
    handleBeforeComplete();
  }

  static long residentMegabytes() throws Exception {
    return Long.parseLong(Files.readString(Path.of("/proc/self/statm")).split(" ")[1]) / 256;
  }

  /** Prints by how much the process grows over 100 children with a megabyte of environment each. */
  static void children() throws Exception {
    handleBeforeStart(null, null, null, "request-id");
    var child = new ProcessBuilder("true");
    for (int i = 0; i < 10; ++i) child.environment().put("BULK" + i, "x".repeat(100_000));
    long before = 0;
    for (int i = -10; i < 100; ++i) {
      if (i == 0) before = residentMegabytes();
      if (child.start().waitFor() != 0) throw new IllegalStateException("a child failed");
    }
    say(residentMegabytes() - before);
    handleBeforeComplete();
  }

  public static void main(String[] arguments) throws Exception {
    System.load(arguments[0]);
    initializeZERIV(arguments[0]);
    NativeCalls.class.getDeclaredMethod(arguments[1]).invoke(null);
  }
}
